#pragma once

// What a widget paints as text, read from the paint calls themselves: the widget is
// rendered into a device whose engine keeps every text item with its position and
// draws nothing else. Lists that paint their rows (no child label to ask) are checked
// this way for the exact text a person sees.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace zorvik::test {

struct PaintedRun {
    QPointF at;  // the baseline's start, in the rendered widget's coordinates
    QString text;
};

class TextRecordingEngine : public QPaintEngine {
public:
    TextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & QPaintEngine::DirtyTransform) transform_ = state.transform();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        runs.push_back({transform_.map(p), item.text()});
    }
    Type type() const override { return QPaintEngine::User; }

    std::vector<PaintedRun> runs;

private:
    QTransform transform_;
};

class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size) : size_(size) {}
    ~TextRecorder() override = default;
    QPaintEngine* paintEngine() const override { return &engine_; }
    const std::vector<PaintedRun>& runs() const { return engine_.runs; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
    mutable TextRecordingEngine engine_;
};

// The text runs `widget` paints, in the order painted.
inline std::vector<PaintedRun> paintedRuns(QWidget* widget) {
    TextRecorder recorder(widget->size());
    widget->render(&recorder, QPoint(), QRegion(), QWidget::DrawChildren);
    return recorder.runs();
}

// The texts whose baseline lies in the band of `height` pixels from `top`, joined
// left to right.
inline QString paintedLine(const std::vector<PaintedRun>& runs, int top, int height) {
    std::vector<PaintedRun> line;
    for (const PaintedRun& run : runs) {
        if (run.at.y() >= top && run.at.y() < top + height) line.push_back(run);
    }
    std::stable_sort(line.begin(), line.end(), [](const PaintedRun& a, const PaintedRun& b) { return a.at.x() < b.at.x(); });
    QString text;
    for (const PaintedRun& run : line) text += run.text;
    return text;
}

}  // namespace zorvik::test
