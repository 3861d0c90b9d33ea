#pragma once

#include "ui/TextLookup.h"
#include "update/AppRelease.h"
#include "update/AppVersion.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QMessageBox;
class QProgressBar;
class QScrollArea;

namespace vexa {

class DesktopButton;
class SubtitleModel;
class UpdateController;

// The sheet that offers a newer release: versions, the release notes (always plain text: a release
// host cannot put markup or links in front of the user), a restart notice, the download progress and
// the two buttons. It follows the controller and the model and keeps no state of its own. While the
// installation is being handed over it cannot be closed; closing it at any other time cancels the
// controller's task.
class UpdateView : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 500;
    static constexpr int maximumNotesHeight = 240;

    UpdateView(SubtitleModel& model, UpdateController& updater, AppRelease release, AppVersion current,
               TextLookup lookup, QWidget* parent = nullptr);
    ~UpdateView() override;

    const AppRelease& release() const { return release_; }
    // Whole percent, the fraction cut off.
    static int percent(double progress);

    QLabel* titleLabel() const { return title_; }
    QLabel* versionsLabel() const { return versions_; }
    QScrollArea* notesArea() const { return notesArea_; }
    QLabel* notesLabel() const { return notes_; }
    QLabel* restartLabel() const { return restart_; }
    QLabel* stopFirstLabel() const { return stopFirst_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* progressLabel() const { return progressText_; }
    DesktopButton* cancelButton() const { return cancel_; }
    DesktopButton* installButton() const { return install_; }
    QMessageBox* errorAlert() const { return alert_; }

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString text(const QString& key, const QStringList& values = {}) const;
    void refresh();
    void refreshAlert();

    QPointer<SubtitleModel> model_;
    QPointer<UpdateController> updater_;
    AppRelease release_;
    AppVersion current_;
    TextLookup lookup_;

    QLabel* title_;
    QLabel* versions_;
    QScrollArea* notesArea_ = nullptr;
    QLabel* notes_ = nullptr;
    QLabel* restart_;
    QLabel* stopFirst_;
    QProgressBar* progressBar_;
    QLabel* progressText_;
    DesktopButton* cancel_;
    DesktopButton* install_;
    QPointer<QMessageBox> alert_;
};

} // namespace vexa
