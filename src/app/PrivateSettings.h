#pragma once

// The user settings file holds the transfer password's salt and verifier, from which another local user could
// guess the password offline, and the recent recipients: it and its folder are kept to their owner.
class PrivateSettings
{
public:
    // Makes the settings folder owner-only (0700, narrowing one that others may read) and the settings file
    // owner-only (0600) before anything is written to it, narrowing one left readable by an older version;
    // every later save keeps the file's mode. Runs once at start, after the application's names are set.
    // False, with a warning logged, when either could not be made private.
    static bool prepare();
};
