/*
 * Builds the list of output devices by asking the sound server for its sinks, and keeps the
 * listeners that hear of changes to that list. Enumeration connects, gathers raw sink rows in a
 * callback, then turns them into devices once the loop lock is released. Lookup by id runs a fresh
 * enumeration, so its answer is as current as the server's. Listeners live in a process-wide
 * registry behind a mutex, which maps the ids handed out to a connection and its own listener id.
 */
#include "sounddevices.h"

#include "pulseconnection.h"

#include <QtCore/QString>

#include <map>
#include <mutex>

namespace kxds::audio {

namespace {

std::u16string toU16(const char *utf8)
{
    const QString s = QString::fromUtf8(utf8 ? utf8 : "");
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size()));
}

struct SinkRow {
    std::string name;
    std::string description;
};

struct SinkQuery {
    PulseConnection *connection;
    std::vector<SinkRow> rows;
};

// Shares ownership of the connection, so it stays alive as long as the listener is registered.
struct ListenerEntry {
    std::shared_ptr<PulseConnection> connection;
    int connectionListenerId;
};

struct ListenerRegistry {
    std::mutex lock; // guards everything below
    std::map<int, ListenerEntry> entries;
    int nextId = 1;
};

ListenerRegistry &listeners()
{
    static ListenerRegistry r;
    return r;
}

} // namespace

SoundDevice nullSoundDevice()
{
    SoundDevice d;
    d.kind = SoundDevice::Kind::Null;
    d.id = u"null";
    d.name = u"Null audio device";
    return d;
}

std::vector<SoundDevice> enumerateSoundDevices(const std::string &server)
{
    std::vector<SoundDevice> devices;
    SoundError error = SoundError::None;
    if (auto connection = PulseConnection::connect(server, &error)) {
        SinkQuery query{connection.get(), {}};
        bool ok;
        {
            PulseLock lock(connection->mainloop());
            pa_operation *op = pa_context_get_sink_info_list(
                connection->context(),
                [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                    auto *q = static_cast<SinkQuery *>(userdata);
                    // At the end of the list eol is nonzero and there is no sink to read. The
                    // signal below is still sent then, so the waiting thread wakes up.
                    if (eol == 0 && info)
                        q->rows.push_back({info->name ? info->name : "",
                                           info->description ? info->description : ""});
                    q->connection->signal();
                },
                &query);
            ok = connection->waitForOperation(op);
        }
        // A failed query discards even the rows already received, and the default device with
        // them.
        if (ok) {
            SoundDevice def;
            def.kind = SoundDevice::Kind::Default;
            def.id = u"default";
            def.name = u"Default audio device";
            def.server = server;
            devices.push_back(def);
            for (const SinkRow &row : query.rows) {
                SoundDevice d;
                d.kind = SoundDevice::Kind::Sink;
                d.id = u"sink:" + toU16(row.name.c_str());
                // A sink without a description shows its name: "usb1" gives id "sink:usb1" and
                // name "usb1".
                d.name = toU16(row.description.empty() ? row.name.c_str() : row.description.c_str());
                d.server = server;
                d.sinkName = row.name;
                devices.push_back(d);
            }
        } else {
            qCDebug(lcSound) << "sink list query failed; offering the null device only";
        }
    }
    devices.push_back(nullSoundDevice());
    return devices;
}

bool findSoundDevice(const std::u16string &id, SoundDevice *device, const std::string &server)
{
    // Answered without contacting a server. When no id matches, *device is left untouched.
    if (id == u"null") {
        *device = nullSoundDevice();
        return true;
    }
    for (const SoundDevice &d : enumerateSoundDevices(server)) {
        if (d.id == id) {
            *device = d;
            return true;
        }
    }
    return false;
}

int addSoundDeviceListener(std::function<void()> fn, const std::string &server)
{
    SoundError error = SoundError::None;
    auto connection = PulseConnection::connect(server, &error);
    if (!connection)
        return 0;
    const int connectionListenerId = connection->addChangeListener(std::move(fn));
    ListenerRegistry &r = listeners();
    std::lock_guard<std::mutex> guard(r.lock);
    // Ids start at 1 because 0 reports failure. `fn` is already registered here, so it may run
    // before the caller has the id.
    const int id = r.nextId++;
    r.entries.emplace(id, ListenerEntry{std::move(connection), connectionListenerId});
    return id;
}

void removeSoundDeviceListener(int id)
{
    // The entry is moved out under the lock but unregistered after it is released, so the registry
    // is not locked during the call into the connection. An unknown or already removed id does
    // nothing.
    ListenerEntry entry;
    {
        ListenerRegistry &r = listeners();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.entries.find(id);
        if (it == r.entries.end())
            return;
        entry = std::move(it->second);
        r.entries.erase(it);
    }
    entry.connection->removeChangeListener(entry.connectionListenerId);
}

} // namespace kxds::audio
