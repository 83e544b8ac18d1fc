// slfpack: writes a point-list file from a CSV of points.
//
//   slfpack --key KEY points.csv out.slf
//
// Each CSV line holds five numbers: x,y,p,t,z. Empty lines, lines starting
// with '#', and a first line that is not numeric (a header) are skipped.
// At most 500 points fit a file.

#include "SlfFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

// Splits on commas and requires exactly five fields, each a float after trimming. "1,2,3,4" or
// "x,y,p,t,z" returns false, and the record is written only when all five parse.
bool parseLine(const QString& line, SlfRecord* record)
{
    const QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() != 5)
        return false;
    float values[5];
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        values[i] = fields.at(i).trimmed().toFloat(&ok);
        if (!ok)
            return false;
    }
    *record = SlfRecord{values[0], values[1], values[2], values[3], values[4]};
    return true;
}

// Prints to stderr and returns exit status 1, so main can return fail(...) directly.
int fail(const QString& message)
{
    std::fprintf(stderr, "slfpack: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a point-list file from a CSV of x,y,p,t,z points."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("key"), QStringLiteral("Key the file is protected with."), QStringLiteral("KEY")});
    parser.addPositionalArgument(QStringLiteral("csv"), QStringLiteral("Input CSV file."));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("Point-list file to write."));
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    // showHelp prints the help text and ends the process with status 1, so past here the key and
    // both paths are present.
    if (args.size() != 2 || !parser.isSet(QStringLiteral("key")))
        parser.showHelp(1);

    QFile csv(args.at(0));
    if (!csv.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(QStringLiteral("cannot read %1").arg(args.at(0)));
    QVector<SlfRecord> records;
    QTextStream in(&csv);
    // lineNumber counts every physical line, skipped ones included. Error messages therefore name
    // the real line, and only a header on the very first line is forgiven.
    for (int lineNumber = 1; !in.atEnd(); ++lineNumber) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        SlfRecord record;
        if (!parseLine(line, &record)) {
            if (lineNumber == 1)
                continue; // a header
            return fail(QStringLiteral("line %1: expected five numbers x,y,p,t,z").arg(lineNumber));
        }
        records.append(record);
        // Checked after appending, so exactly SLF_MAX_RECORDS points pass and one more fails
        // before anything is written.
        if (records.size() > SLF_MAX_RECORDS)
            return fail(QStringLiteral("more than %1 points").arg(SLF_MAX_RECORDS));
    }

    // QSaveFile writes aside and replaces the target only on commit, so any failure leaves an
    // existing output file untouched.
    QSaveFile out(args.at(1));
    if (!out.open(QIODevice::WriteOnly)
        || out.write(SlfFile::serialize(records, parser.value(QStringLiteral("key")).toUtf8())) < 0 || !out.commit())
        return fail(QStringLiteral("cannot write %1").arg(args.at(1)));
    std::printf("%d points written to %s\n", records.size(), qPrintable(args.at(1)));
    return 0;
}
