#ifndef KELVOX_IODEVICESTREAM_P_H
#define KELVOX_IODEVICESTREAM_P_H

#include <QtCore/QIODevice>
#include <QtCore/QPointer>

#include "abstractmediastream.h"
#include "abstractmediastream_p.h"
#include "kelvoxprivateexport_p.h"

namespace Kelvox
{
class IODeviceStreamPrivate;

/*
 * The library's own stream over a QIODevice, made by MediaSource for device
 * sources and resource paths. It delivers on request only, 4096 bytes per
 * needData(). A device that cannot be opened for reading gives a stream that
 * reports a FatalError on the first request instead of data.
 * Thread: the device is read on the thread that asks for data.
 */
class KELVOX_PRIVATE_EXPORT IODeviceStream : public AbstractMediaStream
{
    Q_OBJECT
    K_DECLARE_PRIVATE(IODeviceStream)
public:
    /// Opens the device read-only if it is not open. Ownership: the device stays the caller's.
    explicit IODeviceStream(QIODevice *ioDevice, QObject *parent = nullptr);
    ~IODeviceStream() override;

    QIODevice *ioDevice() const;

protected:
    void reset() override;
    void needData() override;
    void seekStream(qint64 offset) override;
};

class IODeviceStreamPrivate : public AbstractMediaStreamPrivate
{
public:
    QPointer<QIODevice> ioDevice;
    bool usable = false; // open and readable after construction
};
} // namespace Kelvox

#endif
