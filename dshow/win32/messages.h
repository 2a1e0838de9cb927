/*
 * The message table behind FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM):
 * each area registers a text for every failure code it returns, in words a
 * user understands ("The file does not exist.") - the plug-in shows them.
 *
 *   static const kxds::MessageText kTexts[] = {{VFW_E_NO_AUDIO_HARDWARE, u"No audio device is available."}};
 *   KXDS_REGISTER_MESSAGES(kTexts);
 *
 * Texts are static strings (the table keeps the pointers), one sentence
 * each without a line break; FormatMessageW adds "\r\n" as the platform
 * does. A later registration of a code replaces the earlier text.
 * Thread: safe from any thread.
 */
#ifndef KXDS_WIN32_MESSAGES_H
#define KXDS_WIN32_MESSAGES_H

#include <winerror.h>

#include <cstddef>

#include "kelvox_dshow_export.h"

namespace kxds {

struct MessageText
{
    HRESULT code;
    const char16_t *text;
};

KELVOX_DSHOW_EXPORT void registerMessages(const MessageText *table, size_t count);
/* The text for code, or null. A Win32 error code and its
 * HRESULT_FROM_WIN32 form find the same text. */
KELVOX_DSHOW_EXPORT const char16_t *messageText(HRESULT code);

} // namespace kxds

#define KXDS_MESSAGES_CONCAT2(a, b) a##b
#define KXDS_MESSAGES_CONCAT(a, b) KXDS_MESSAGES_CONCAT2(a, b)
#define KXDS_REGISTER_MESSAGES(table)                                                             \
    [[maybe_unused]] static const bool KXDS_MESSAGES_CONCAT(kxdsMessagesRegistered_, __LINE__) = \
        (::kxds::registerMessages((table), sizeof(table) / sizeof((table)[0])), true)

#endif
