/*
 * Drives a pocketsphinx decoder that is kept inside an open utterance. accept() feeds raw 16 kHz
 * samples and reports the growing hypothesis as non-final updates under the current sequence
 * number. When the decoder leaves speech, accept() closes the utterance with a final update and
 * opens the next one. finish() closes the last utterance and turns every later call into a no-op.
 * The shared endUtterance() step is the only place the sequence advances.
 */
#include "PocketsphinxRecognizer.h"

#include "ServiceError.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

namespace vexa::service {

namespace {

struct ModelFiles {
    QByteArray acousticModel;
    QByteArray languageModel;
    QByteArray dictionary;
};

ModelFiles modelFiles(const QString& modelDirectory)
{
    const QDir dir(modelDirectory);
    // Paths go through QFile::encodeName because the decoder takes local 8-bit C strings.
    return {QFile::encodeName(dir.filePath(QStringLiteral("en-us"))),
            QFile::encodeName(dir.filePath(QStringLiteral("en-us.lm.bin"))),
            QFile::encodeName(dir.filePath(QStringLiteral("cmudict-en-us.dict")))};
}

} // namespace

void PocketsphinxRecognizer::DecoderDeleter::operator()(ps_decoder_t* decoder) const
{
    ps_free(decoder);
}

void PocketsphinxRecognizer::checkModel(const QString& modelDirectory)
{
    const ModelFiles files = modelFiles(modelDirectory);
    // The acoustic model must be a directory, while the language model and dictionary must be
    // single files.
    const bool present = QFileInfo(QFile::decodeName(files.acousticModel)).isDir() &&
                         QFileInfo(QFile::decodeName(files.languageModel)).isFile() &&
                         QFileInfo(QFile::decodeName(files.dictionary)).isFile();
    if (!present) {
        throw ServiceError(QStringLiteral("%1: no pocketsphinx English model here (expected en-us/, en-us.lm.bin and "
                                          "cmudict-en-us.dict; Debian package pocketsphinx-en-us)")
                               .arg(modelDirectory)
                               .toStdString());
    }
}

PocketsphinxRecognizer::PocketsphinxRecognizer(const QString& modelDirectory)
{
    checkModel(modelDirectory);
    // The decoder is chatty on stderr by default; the service reports its own failures. Set once:
    // recognisers are made on several threads.
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    const ModelFiles files = modelFiles(modelDirectory);
    // The decoder is configured for 16,000 samples per second, and the argument list ends with a
    // null pointer.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acousticModel.constData(), "-lm",
                                   files.languageModel.constData(), "-dict", files.dictionary.constData(), "-samprate",
                                   "16000", nullptr);
    if (!config) {
        throw ServiceError("pocketsphinx refused its configuration");
    }
    decoder_.reset(ps_init(config));
    // The decoder keeps its own reference to the configuration.
    cmd_ln_free_r(config);
    if (!decoder_) {
        throw ServiceError(
            QStringLiteral("%1: pocketsphinx could not load the model").arg(modelDirectory).toStdString());
    }
    // The decoder starts inside an utterance so that accept() can process samples at once; each
    // end of an utterance starts the next.
    if (ps_start_utt(decoder_.get()) < 0) {
        throw ServiceError("pocketsphinx could not start listening");
    }
}

PocketsphinxRecognizer::~PocketsphinxRecognizer() = default;

QString PocketsphinxRecognizer::hypothesis() const
{
    const char* text = ps_get_hyp(decoder_.get(), nullptr);
    return text ? QString::fromUtf8(text).simplified() : QString();
}

std::vector<TranscriptUpdate> PocketsphinxRecognizer::accept(std::span<const std::int16_t> samples)
{
    std::vector<TranscriptUpdate> updates;
    // After finish() the decoder stays ended, so further audio is ignored.
    if (finished_ || samples.empty()) {
        return updates;
    }
    ps_process_raw(decoder_.get(), samples.data(), samples.size(), FALSE, FALSE);
    const bool inSpeech = ps_get_in_speech(decoder_.get()) != 0;
    if (inSpeech) {
        inUtterance_ = true;
        const QString partial = hypothesis();
        // Unchanged or empty hypotheses send nothing, so one update goes out per visible change.
        if (!partial.isEmpty() && partial != shown_) {
            shown_ = partial;
            updates.push_back({sequence_, partial, false});
        }
    } else if (inUtterance_) {
        endUtterance(updates);
        ps_start_utt(decoder_.get());
    }
    return updates;
}

std::vector<TranscriptUpdate> PocketsphinxRecognizer::finish()
{
    std::vector<TranscriptUpdate> updates;
    if (finished_) {
        return updates;
    }
    finished_ = true;
    // This runs even outside speech, so whatever the decoder still holds becomes a last final
    // line.
    endUtterance(updates);
    return updates;
}

void PocketsphinxRecognizer::endUtterance(std::vector<TranscriptUpdate>& updates)
{
    ps_end_utt(decoder_.get());
    inUtterance_ = false;
    QString text = hypothesis();
    // The final search can come back empty where partial results were not (noise); keep what
    // the reader already saw rather than leave the line open.
    if (text.isEmpty()) {
        text = shown_;
    }
    if (!text.isEmpty()) {
        updates.push_back({sequence_, text, true});
        // The sequence advances only for a line actually sent, so silent utterances leave no gaps
        // in the numbering.
        ++sequence_;
    }
    shown_.clear();
}

} // namespace vexa::service
