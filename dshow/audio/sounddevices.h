/*
 * Sound output devices.
 *
 * The list a user chooses from: the sound server's default device (it
 * follows the user's default, also while playing), one device per sink of
 * the server, named by the sink's description, and the "Null audio device",
 * which needs no server and discards sound at the pace of the system clock,
 * so that playback works on a machine without sound.
 *
 * Device ids are stable: the same device has the same id in every
 * enumeration (sinks are identified by their name, which the server keeps
 * across restarts and re-plugging), so monikers built from ids stay equal.
 *
 * A missing or hung server costs at most one connection time-out, after
 * which the list is just the null device.
 */
#ifndef KXDS_AUDIO_SOUNDDEVICES_H
#define KXDS_AUDIO_SOUNDDEVICES_H

#include "sounderror.h"

#include <functional>
#include <string>
#include <vector>

namespace kxds::audio {

struct SoundDevice {
    enum class Kind { Default, Sink, Null };
    Kind kind = Kind::Null;
    // Stable identifier: u"default", u"sink:" + sink name, u"null".
    std::u16string id;
    // The name a user recognises ("Built-in Audio Analog Stereo").
    std::u16string name;
    // The server address the device lives on; empty for the environment's
    // server (the usual case) and for the null device.
    std::string server;
    // Kind::Sink: the server's sink name.
    std::string sinkName;

    bool operator==(const SoundDevice &o) const { return kind == o.kind && id == o.id && server == o.server; }
};

// The null device. Thread: any.
SoundDevice nullSoundDevice();

// Every output device: the default device and the sinks (when a server
// answers on `server`, empty for the environment's), then the null device.
// Thread: any. Blocks at most about one connection time-out.
std::vector<SoundDevice> enumerateSoundDevices(const std::string &server = {});

// The device with the given id in a fresh enumeration.
// Returns: false when there is no such device now.
bool findSoundDevice(const std::u16string &id, SoundDevice *device, const std::string &server = {});

// Calls `fn` whenever the device list of `server` may have changed (a sink
// added or removed, the default changed, the server went away).
// Thread: registration from any thread; `fn` runs on the sound server's
// thread and must only post a notification (never call back into the sound
// engine nor block).
// Returns: an id for removeSoundDeviceListener(), or 0 when no server answers
// (the null device never changes).
int addSoundDeviceListener(std::function<void()> fn, const std::string &server = {});
void removeSoundDeviceListener(int id);

} // namespace kxds::audio

#endif
