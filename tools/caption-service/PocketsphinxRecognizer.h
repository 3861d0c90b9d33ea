#pragma once

#include "SpeechRecognizer.h"

#include <QString>

#include <memory>

typedef struct ps_decoder_s ps_decoder_t;

namespace vexa::service {

// Real offline English recognition with pocketsphinx: the growing hypothesis of an utterance is
// sent as revisions of the open line, and the line is final when the decoder hears the utterance
// end (or the audio ends).
class PocketsphinxRecognizer : public SpeechRecognizer {
public:
    // Debian's pocketsphinx-en-us model.
    static constexpr const char* defaultModelDirectory = "/usr/share/pocketsphinx/model/en-us";

    // `modelDirectory` holds the acoustic model folder "en-us", "en-us.lm.bin" and
    // "cmudict-en-us.dict". Throws ServiceError when the model does not load.
    explicit PocketsphinxRecognizer(const QString& modelDirectory);
    ~PocketsphinxRecognizer() override;

    // Checks that the model's files are where the decoder will look, without loading it.
    static void checkModel(const QString& modelDirectory);

    std::vector<TranscriptUpdate> accept(std::span<const std::int16_t> samples) override;
    std::vector<TranscriptUpdate> finish() override;

private:
    QString hypothesis() const;
    void endUtterance(std::vector<TranscriptUpdate>& updates);

    struct DecoderDeleter {
        void operator()(ps_decoder_t* decoder) const;
    };
    std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder_;
    bool inUtterance_ = false;
    bool finished_ = false;
    std::int64_t sequence_ = 1;
    // The last text shown for the open line.
    QString shown_;
};

} // namespace vexa::service
