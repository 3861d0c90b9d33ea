/*
 * Parses version text of exactly three dot-separated decimal pieces into integers, throwing
 * UpdateFailure::invalid for anything else, and prints the parsed parts back joined by dots.
 */
#include "update/AppVersion.h"

#include "update/UpdateFailure.h"

#include <QStringList>

namespace vexa {
namespace {

constexpr qsizetype pieceCount = 3;
constexpr qsizetype maximumPieceLength = 8;

} // namespace

AppVersion::AppVersion(const QString& text)
{
    // Empty parts are kept, so "1..2" or "1.2." fails on an empty piece instead of being read as
    // fewer pieces.
    const QStringList pieces = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (pieces.size() != pieceCount) {
        throw UpdateFailure::invalid("version needs three parts: " + text.toStdString());
    }
    for (const QString& piece : pieces) {
        if (piece.isEmpty() || piece.size() > maximumPieceLength) {
            throw UpdateFailure::invalid("version part of bad length: " + text.toStdString());
        }
        // Only ASCII digits: "+3", " 3" or other scripts' digits would otherwise slip through toLongLong.
        for (QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                throw UpdateFailure::invalid("version part is not numeric: " + text.toStdString());
            }
        }
        // With at most 8 digits the value stays below 100,000,000 and cannot overflow; leading
        // zeros vanish, so "01.2.3" reads as 1.2.3.
        parts_.push_back(piece.toLongLong(nullptr, 10));
    }
}

QString AppVersion::description() const
{
    QStringList pieces;
    for (std::int64_t part : parts_) {
        pieces.append(QString::number(part));
    }
    return pieces.join(QLatin1Char('.'));
}

} // namespace vexa
