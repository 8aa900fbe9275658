#include "core/SecretWipe.h"

void SecretWipe::wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty()) {
        // data() detaches a shared buffer first, so only this holder's own bytes are overwritten.
        volatile char* data = bytes.data();
        for (qsizetype i = 0; i < bytes.size(); ++i)
            data[i] = 0;
    }
    bytes.resize(0);
}

void SecretWipe::wipe(QString& text)
{
    if (!text.isEmpty()) {
        volatile char16_t* data = reinterpret_cast<char16_t*>(text.data());
        for (qsizetype i = 0; i < text.size(); ++i)
            data[i] = 0;
    }
    text.resize(0);
}
