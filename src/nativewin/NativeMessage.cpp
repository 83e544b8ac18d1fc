#include "NativeMessage.h"

#include <QWidget>

namespace {

// nativeEvent is protected in QWidget; naming it through a derived class gives
// the backends a way to call the widget's override, as the platform would.
struct NativeEventAccess : QWidget {
    static bool call(QWidget* widget, const QByteArray& eventType, void* message, long* result)
    {
        return (widget->*(&NativeEventAccess::nativeEvent))(eventType, message, result);
    }
};

} // namespace

QByteArray NativeMessage::eventType()
{
    return QByteArrayLiteral("porthole_native_message");
}

bool NativeMessage::deliver(QWidget* widget, const NativeMessage& message, long* result)
{
    if (!widget)
        return false;
    long ignored = 0;
    NativeMessage copy = message;
    return NativeEventAccess::call(widget, eventType(), &copy, result ? result : &ignored);
}
