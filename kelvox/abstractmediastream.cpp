#include "abstractmediastream.h"

namespace Kelvox
{
AbstractMediaStream::AbstractMediaStream(QObject *parent)
    : QObject(parent)
{
}

AbstractMediaStream::~AbstractMediaStream() = default;

void AbstractMediaStream::enoughData()
{
}

void AbstractMediaStream::seekStream(qint64 offset)
{
    Q_UNUSED(offset);
}
} // namespace Kelvox
