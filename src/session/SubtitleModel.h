#pragma once

#include "session/AudioCaptureTypes.h"
#include "session/TranslationMode.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace vexa {

class SettingsStore;

// The one observable object of the application: the user's settings (persisted on every
// assignment), the visible state of the live session and, as the session subsystem grows, the
// caption data and the running connection. GUI thread only. Every published field signals on every
// assignment, equal or not, so that views can re-render on demand.
class SubtitleModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(vexa::AudioCaptureTypes::Source source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QStringList targets READ targets WRITE setTargets NOTIFY targetsChanged)
    Q_PROPERTY(bool showOriginal READ showOriginal WRITE setShowOriginal NOTIFY showOriginalChanged)
    Q_PROPERTY(bool pinned READ pinned WRITE setPinned NOTIFY pinnedChanged)
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(double translationFontSize READ translationFontSize WRITE setTranslationFontSize NOTIFY
                   translationFontSizeChanged)
    Q_PROPERTY(bool minimal READ minimal WRITE setMinimal NOTIFY minimalChanged)
    Q_PROPERTY(QString microphoneUID READ microphoneUID WRITE setMicrophoneUID NOTIFY microphoneUIDChanged)
    Q_PROPERTY(QString outputUID READ outputUID WRITE setOutputUID NOTIFY outputUIDChanged)
    Q_PROPERTY(vexa::TranslationMode translationMode READ translationMode WRITE setTranslationMode NOTIFY
                   translationModeChanged)
    Q_PROPERTY(QString statusKey READ statusKey WRITE setStatusKey NOTIFY statusKeyChanged)
    Q_PROPERTY(std::optional<QString> errorKey READ errorKey WRITE setErrorKey NOTIFY errorKeyChanged)

public:
    using Source = AudioCaptureTypes::Source;

    // What the model works with, supplied by whoever creates it (the application, or a test).
    struct Services {
        // The standard user-defaults store: every setting but "translationMode".
        SettingsStore* defaults = nullptr;
        // The store that holds "translationMode"; the application passes the standard store again.
        SettingsStore* translationModeDefaults = nullptr;
    };

    // The languages the application knows, as (code, display name), in menu order.
    static const std::vector<std::pair<QString, QString>>& languages();

    explicit SubtitleModel(Services services, QObject* parent = nullptr);
    ~SubtitleModel() override;

    // --- persisted settings ---
    QString language() const { return language_; }
    void setLanguage(const QString& value);
    Source source() const { return source_; }
    void setSource(Source value);
    QStringList targets() const { return targets_; }
    void setTargets(const QStringList& value);
    bool showOriginal() const { return showOriginal_; }
    void setShowOriginal(bool value);
    bool pinned() const { return pinned_; }
    void setPinned(bool value);
    double opacity() const { return opacity_; }
    void setOpacity(double value);
    double fontSize() const { return fontSize_; }
    void setFontSize(double value);
    double translationFontSize() const { return translationFontSize_; }
    void setTranslationFontSize(double value);
    QString microphoneUID() const { return microphoneUID_; }
    void setMicrophoneUID(const QString& value);
    QString outputUID() const { return outputUID_; }
    void setOutputUID(const QString& value);
    TranslationMode translationMode() const { return translationMode_; }
    // Publishes only; the mode is persisted by the operation that selects it.
    void setTranslationMode(TranslationMode value);
    SettingsStore& translationModeDefaults() const { return *services_.translationModeDefaults; }

    // --- window state, not persisted ---
    bool minimal() const { return minimal_; }
    void setMinimal(bool value);

    // --- visible session state ---
    QString statusKey() const { return statusKey_; }
    void setStatusKey(const QString& value);
    // None, or the localization key of the last error. Only the window's error alert clears it.
    std::optional<QString> errorKey() const { return errorKey_; }
    void setErrorKey(const std::optional<QString>& value);

Q_SIGNALS:
    void languageChanged();
    void sourceChanged();
    void targetsChanged();
    void showOriginalChanged();
    void pinnedChanged();
    void opacityChanged();
    void fontSizeChanged();
    void translationFontSizeChanged();
    void minimalChanged();
    void microphoneUIDChanged();
    void outputUIDChanged();
    void translationModeChanged();
    void statusKeyChanged();
    void errorKeyChanged();

private:
    Services services_;

    QString language_;
    Source source_;
    QStringList targets_;
    bool showOriginal_;
    bool pinned_;
    double opacity_;
    double fontSize_;
    double translationFontSize_;
    bool minimal_ = false;
    QString microphoneUID_;
    QString outputUID_;
    TranslationMode translationMode_;
    QString statusKey_ = QStringLiteral("ready");
    std::optional<QString> errorKey_;
};

} // namespace vexa
