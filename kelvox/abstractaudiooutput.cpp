/*
 * Passes the private object on to MediaNode and, where assertions are enabled, checks that a
 * backend object exists at setup.
 */
#include "abstractaudiooutput.h"

#include "abstractaudiooutput_p.h"

namespace Kelvox
{
AbstractAudioOutput::AbstractAudioOutput(AbstractAudioOutputPrivate &dd, QObject *parent)
    : QObject(parent)
    , MediaNode(dd)
{
}

AbstractAudioOutput::~AbstractAudioOutput() = default;

void AbstractAudioOutputPrivate::setupBackendObject()
{
    Q_ASSERT_X(m_backendObject, "abstractaudiooutput", "m_backendObject");
}
} // namespace Kelvox
