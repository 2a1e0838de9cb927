/*
 * Feeds a media stream from a QIODevice, one block per request. The constructor opens the device
 * if necessary and decides once whether it is usable. Later calls test that flag and also the
 * guarded pointer, which turns null if the device's owner deletes it first.
 */
#include "iodevicestream_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QIODevice>

#include "kelvoxdebug_p.h"

namespace Kelvox
{
static const qint64 chunkSize = 4096;

IODeviceStream::IODeviceStream(QIODevice *ioDevice, QObject *parent)
    : AbstractMediaStream(*new IODeviceStreamPrivate, parent)
{
    K_D(IODeviceStream);
    d->ioDevice = ioDevice;
    if (ioDevice && !ioDevice->isOpen())
        (void)ioDevice->open(QIODevice::ReadOnly);
    d->usable = ioDevice && ioDevice->isOpen() && ioDevice->isReadable();
    if (!d->usable) {
        kvDebug() << Q_FUNC_INFO << "the device cannot be read";
        return;
    }
    setStreamSize(ioDevice->size());
    setStreamSeekable(!ioDevice->isSequential());
}

IODeviceStream::~IODeviceStream()
{
    // Before the device pointer goes: a reading thread inside needData()
    // finishes first, and none comes in afterwards.
    disconnectFromReader();
}

QIODevice *IODeviceStream::ioDevice() const
{
    return k_func()->ioDevice;
}

void IODeviceStream::reset()
{
    K_D(IODeviceStream);
    if (d->usable && d->ioDevice)
        d->ioDevice->reset();
}

void IODeviceStream::needData()
{
    K_D(IODeviceStream);
    QIODevice *device = d->ioDevice;
    if (!d->usable || !device) {
        error(FatalError,
              QCoreApplication::translate("Kelvox::IODeviceStream",
                                          "The media data cannot be read: the device is not open for reading."));
        endOfData();
        return;
    }
    const QByteArray data = device->read(chunkSize);
    // An empty read is an error only while the device is not at its end; at the end it is the
    // normal finish.
    if (data.isEmpty() && !device->atEnd())
        error(NormalError, device->errorString());
    writeData(data);
    // Tested after the read, so a 5000-byte file gives 4096 bytes, then 904 bytes and the end mark
    // in the same call.
    if (device->atEnd())
        endOfData();
}

void IODeviceStream::seekStream(qint64 offset)
{
    K_D(IODeviceStream);
    if (d->usable && d->ioDevice)
        d->ioDevice->seek(offset);
}
} // namespace Kelvox
