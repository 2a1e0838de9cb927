// The MIME-type keys: the types FFmpeg can demultiplex and decode here, as
// subkeys of the two players' "mime types" keys, so that MIME queries
// through the registry tell what this machine plays.
#include <windows.h>

#include "../ffmpeg/mimetypes.h"
#include "../win32/registry.h"

namespace {

void addMimeTypeKeys()
{
    static const char16_t *const roots[] = {
        u"SOFTWARE\\Microsoft\\Multimedia\\mplayer2\\mime types",
        u"SOFTWARE\\Microsoft\\Multimedia\\wmplayer\\mime types",
    };
    for (const char16_t *root : roots) {
        const QString base = QString::fromUtf16(root);
        kxds::addRegistryKey(HKEY_LOCAL_MACHINE, root);
        for (const QString &type : kxds::playableMimeTypes()) {
            const QString path = base + QLatin1Char('\\') + type;
            kxds::addRegistryKey(HKEY_LOCAL_MACHINE, reinterpret_cast<const char16_t *>(path.utf16()));
        }
    }
}

} // namespace

KXDS_REGISTER_REGISTRY_PROVIDER(addMimeTypeKeys);
