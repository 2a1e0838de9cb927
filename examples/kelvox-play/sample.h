#ifndef KELVOX_PLAY_SAMPLE_H
#define KELVOX_PLAY_SAMPLE_H

/*
 * The sample the players fall back to when they are given nothing to play:
 * a few seconds of a soft major chord. The build makes it as Ogg Vorbis with
 * the ffmpeg program; when that file is missing (no ffmpeg at build time, or
 * an installed player without its data file), a WAV file of the same chord
 * is written by hand into a temporary file. The environment variable
 * KELVOX_PLAY_SAMPLE names another file to use instead.
 */

#include <QtCore/QString>

namespace KelvoxPlay
{
/**
 * Returns: the path of a playable sample, or an empty string when none could
 * be found or written (errorString then says why).
 * Ownership: a file written at run time is removed by removeSample().
 * Thread: the main thread.
 */
QString samplePath(QString *errorString = nullptr);
/// Removes a sample that samplePath() wrote at run time; nothing otherwise.
void removeSample();

/**
 * Writes the chord as a 16-bit stereo WAV file of `seconds` at 44100 Hz.
 * Returns: false when the file cannot be written.
 */
bool writeChordWav(const QString &fileName, double seconds);
} // namespace KelvoxPlay

#endif
