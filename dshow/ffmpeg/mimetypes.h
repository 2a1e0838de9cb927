/*
 * The MIME types this machine can play, judged by the demultiplexers and
 * decoders present in FFmpeg at run time (a distribution may build FFmpeg
 * without some). The registry provider of the media filters lists them as
 * the "mime types" keys, so that the library's MIME queries tell the truth.
 */
#ifndef KXDS_FFMPEG_MIMETYPES_H
#define KXDS_FFMPEG_MIMETYPES_H

#include <QtCore/QStringList>

namespace kxds {

// Returns: lower-case MIME types, sorted, without duplicates. A type is
// listed when its container can be demultiplexed and at least one of its
// usual codecs decoded. Computed once. Thread: any.
QStringList playableMimeTypes();

} // namespace kxds

#endif
