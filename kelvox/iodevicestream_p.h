#ifndef KELVOX_IODEVICESTREAM_P_H
#define KELVOX_IODEVICESTREAM_P_H

#include <QtCore/QIODevice>
#include <QtCore/QPointer>

#include "abstractmediastream.h"


namespace Kelvox
{
/*
 * The library's own stream over a QIODevice, made by MediaSource for device
 * sources and resource paths. First form: it holds the device; delivering
 * its bytes comes with the stream protocol.
 */
class KELVOX_EXPORT IODeviceStream : public AbstractMediaStream
{
    Q_OBJECT
public:
    explicit IODeviceStream(QIODevice *ioDevice, QObject *parent = nullptr);
    ~IODeviceStream() override;

    QIODevice *ioDevice() const { return m_ioDevice; }

protected:
    void reset() override;
    void needData() override;

private:
    QPointer<QIODevice> m_ioDevice;
};
} // namespace Kelvox

#endif
