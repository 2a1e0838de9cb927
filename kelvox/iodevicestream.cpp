#include "iodevicestream_p.h"

#include <QtCore/QIODevice>

namespace Kelvox
{
IODeviceStream::IODeviceStream(QIODevice *ioDevice, QObject *parent)
    : AbstractMediaStream(parent)
    , m_ioDevice(ioDevice)
{
}

IODeviceStream::~IODeviceStream() = default;

void IODeviceStream::reset()
{
    if (m_ioDevice && m_ioDevice->isOpen() && !m_ioDevice->isSequential())
        m_ioDevice->seek(0);
}

void IODeviceStream::needData()
{
}
} // namespace Kelvox
