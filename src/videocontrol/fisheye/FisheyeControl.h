#pragma once

// The fisheye correction of one sub-window, as the page and the mouse drive
// it: the view (FisheyeView: mount, kind, lens circle, the PTZ sub-views'
// pan, tilt and zoom), numbered presets, a cruise through presets, a scan
// (a continuous pan), the listener that lets PTZ events (type 4) through,
// and the page's box lists. Outlives the sub-window's streams: a stream
// started later is corrected the same way. The pictures are corrected by
// the stream's FisheyeFilter; this object tells it the view (`viewChanged`,
// at most once per turn of the event loop, so that a fast drag makes one
// remap table per turn). GUI thread; its timers run only while a cruise or
// a scan does.

#include "FisheyeView.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QTimer>

class FisheyeControl final : public QObject
{
    Q_OBJECT

public:
    explicit FisheyeControl(int wndIndex, QObject* parent = nullptr);

    const FisheyeView& view() const { return m_view; }
    // The state for getPlayInfo.
    QJsonObject state() const;

    // The page's commands; each answers a result object (VcResult).
    QJsonObject setCorrectionType(const QJsonObject& args);
    QJsonObject setPlaceType(const QJsonObject& args);
    QJsonObject arrangeWindow(const QJsonObject& args);
    QJsonObject setWindowProperty(const QJsonObject& args);
    QJsonObject ptz(const QJsonObject& args);
    QJsonObject zoomIn(const QJsonObject& args);
    QJsonObject zoomOut(const QJsonObject& args);
    QJsonObject setPreset(const QJsonObject& args);
    QJsonObject getPreset(const QJsonObject& args);
    QJsonObject startCruise(const QJsonObject& args);
    QJsonObject stopCruise(const QJsonObject& args);
    QJsonObject startScan(const QJsonObject& args);
    QJsonObject stopScan(const QJsonObject& args);
    QJsonObject startListener(const QJsonObject& args);
    QJsonObject stopListener(const QJsonObject& args);
    QJsonObject setBoxList(const QJsonObject& args);
    QJsonObject boxList(const QJsonObject& args) const;
    void clearBoxes();

    // The mouse over the corrected picture (normalised to it, 0…1): a drag
    // from one point to the next moves the sub-view where the drag started;
    // the wheel zooms the sub-view under the pointer (positive: closer).
    void drag(const QPointF& start, const QPointF& from, const QPointF& to);
    void wheel(const QPointF& at, int steps);

    bool cruising() const { return m_cruiseTimer.isActive(); }
    bool scanning() const { return m_scanTimer.isActive(); }

signals:
    void viewChanged(const FisheyeView& view);
    // A PTZ event (type 4) while the listener is on.
    void event(const QJsonObject& event);

private:
    enum class Cause { Command, Mouse, Preset, Cruise, Scan };
    // The sub-view a call names ("subView", default 0); false with the failure.
    bool subViewOf(const QJsonObject& args, int* index, QJsonObject* failure) const;
    // A PTZ command needs a PTZ view.
    bool ptzShown(QJsonObject* failure) const;
    // Moves a sub-view (normalised into the mount's ranges) and tells the page.
    void move(int subView, const FisheyeView::Ptz& to, Cause cause);
    QJsonObject zoomBy(const QJsonObject& args, double factor);
    QJsonObject ptzJson(int subView) const;
    void changed();
    void stopMotion();
    // A sub-view moved by hand: its cruise or scan ends.
    void stopMotionOf(int subView);
    void cruiseStep();
    void scanStep();

    const int m_nWndIndex;
    FisheyeView m_view;
    bool m_bListening = false;
    QMap<int, FisheyeView::Ptz> m_presets;
    QJsonArray m_boxes;
    QTimer m_push;
    QTimer m_cruiseTimer;
    QList<int> m_cruisePresets;
    int m_nCruiseNext = 0;
    int m_nCruiseView = 0;
    QTimer m_scanTimer;
    QElapsedTimer m_scanClock;
    double m_dScanSpeed = 0;
    int m_nScanView = 0;
};
