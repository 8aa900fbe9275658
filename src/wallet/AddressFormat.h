#pragma once

#include <QString>

// What can be said about an address text without asking the wallet bridge: the address rule (the "slvn1"
// prefix, 10 to 128 characters of the lower-case bech32 alphabet) and the bech32 checksum, read as the
// bridge's own decoder reads it. Every address the bridge accepts passes both, so a text that fails either
// can be refused at once; one that passes still needs the bridge's verdict.
class AddressFormat
{
public:
    static constexpr int kMinLength = 10;
    static constexpr int kMaxLength = 128;

    // The rule alone, on the text trimmed of white space.
    static bool matchesRule(const QString& address);
    // A lower-case bech32 string (checksum constant 1) whose checksum holds and whose data part regroups
    // into whole bytes, taken exactly as given.
    static bool hasValidChecksum(const QString& text);
    // Both, on the trimmed text.
    static bool isPlausible(const QString& address);
};
