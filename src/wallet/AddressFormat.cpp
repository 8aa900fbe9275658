/*
 * Checks an address text locally in two steps: a rule on prefix, length and alphabet, then a
 * bech32 checksum whose data part must regroup into whole bytes. charsetIndex turns each character
 * into its 5-bit value, polymod folds the prefix and those values into the checksum, and
 * regroupsIntoBytes checks the padding. isPlausible trims once and runs both checks, and nothing
 * is kept between calls.
 */
#include "wallet/AddressFormat.h"

#include <QVector>

#include <array>

namespace {
const char kPrefix[] = "slvn1";
const char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
const int kChecksumLength = 6;
const quint32 kChecksumConstant = 1;
const std::array<quint32, 5> kGenerators = { 0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3 };
const int kPrintableFirst = 33;
const int kPrintableLast = 126;

int charsetIndex(QChar c)
{
    // Non-ASCII characters are refused before toLatin1, so none can match a charset letter; the
    // index found is the character's 5-bit value.
    if (c.unicode() >= 0x80)
        return -1;
    const char* found = nullptr;
    for (const char* p = kCharset; *p; ++p) {
        if (*p == c.toLatin1()) {
            found = p;
            break;
        }
    }
    return found ? static_cast<int>(found - kCharset) : -1;
}

quint32 polymod(const QVector<int>& values)
{
    quint32 checksum = 1;
    for (const int value : values) {
        // The five bits about to be shifted out above bit 25 choose which generators are folded
        // back in.
        const quint32 top = checksum >> 25;
        checksum = ((checksum & 0x1FFFFFF) << 5) ^ static_cast<quint32>(value);
        for (std::size_t i = 0; i < kGenerators.size(); ++i) {
            if ((top >> i) & 1)
                checksum ^= kGenerators[i];
        }
    }
    return checksum;
}

// The 5-bit groups must regroup into whole bytes, with no leftover group and no non-zero padding.
bool regroupsIntoBytes(const QVector<int>& words)
{
    quint32 accumulator = 0;
    int bits = 0;
    for (const int word : words) {
        accumulator = ((accumulator << 5) | static_cast<quint32>(word)) & 0xFFF;
        bits += 5;
        if (bits >= 8)
            bits -= 8;
    }
    // Worked: 2 words are 10 bits, which is one byte plus 2 padding bits that must be zero; 1 word
    // leaves 5 bits, a whole leftover group, and fails.
    return bits < 5 && ((accumulator << (8 - bits)) & 0xFF) == 0;
}
} // namespace

bool AddressFormat::matchesRule(const QString& address)
{
    const QString text = address.trimmed();
    if (text.size() < kMinLength || text.size() > kMaxLength || !text.startsWith(QLatin1String(kPrefix)))
        return false;
    // sizeof counts the terminating NUL, so the check starts at index 5, just past "slvn1".
    for (int i = static_cast<int>(sizeof(kPrefix)) - 1; i < text.size(); ++i) {
        if (charsetIndex(text.at(i)) < 0)
            return false;
    }
    return true;
}

bool AddressFormat::hasValidChecksum(const QString& text)
{
    if (text != text.toLower())
        return false;
    // The charset has no '1', so the last '1' ends the prefix, and at least six checksum
    // characters must follow it.
    const int separator = text.lastIndexOf(QLatin1Char('1'));
    if (separator < 1 || separator + kChecksumLength + 1 > text.size())
        return false;
    QVector<int> values;
    values.reserve(separator * 2 + 1 + text.size() - separator - 1);
    for (int i = 0; i < separator; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < kPrintableFirst || c > kPrintableLast)
            return false;
        values.append(c >> 5);
    }
    values.append(0);
    for (int i = 0; i < separator; ++i)
        values.append(text.at(i).unicode() & 31);
    QVector<int> words;
    words.reserve(text.size() - separator - 1);
    for (int i = separator + 1; i < text.size(); ++i) {
        const int index = charsetIndex(text.at(i));
        if (index < 0)
            return false;
        words.append(index);
    }
    values += words;
    if (polymod(values) != kChecksumConstant)
        return false;
    words.resize(words.size() - kChecksumLength);
    return regroupsIntoBytes(words);
}

bool AddressFormat::isPlausible(const QString& address)
{
    const QString text = address.trimmed();
    return matchesRule(text) && hasValidChecksum(text);
}
