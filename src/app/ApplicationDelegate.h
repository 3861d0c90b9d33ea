#pragma once

#include "session/SubtitleModel.h"

#include <QObject>
#include <QPointer>

namespace vexa {

// Application-wide key handling: Escape leaves the compact caption strip. Installed as an event
// filter on the application while it runs; every other event passes on unchanged.
class ApplicationDelegate : public QObject {
    Q_OBJECT
public:
    explicit ApplicationDelegate(QObject* parent = nullptr);
    ~ApplicationDelegate() override;

    // The model is handed over by the start-up task; until then Escape is never swallowed.
    void setModel(SubtitleModel* model) { model_ = model; }
    SubtitleModel* model() const { return model_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<SubtitleModel> model_;
};

} // namespace vexa
