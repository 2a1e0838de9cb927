/*
 * Hands the derived class's private part to MediaNode; construction and destruction do nothing
 * more.
 */
#include "abstractvideooutput.h"

#include "abstractvideooutput_p.h"

namespace Kelvox
{
AbstractVideoOutput::AbstractVideoOutput(AbstractVideoOutputPrivate &dd)
    : MediaNode(dd)
{
}

AbstractVideoOutput::~AbstractVideoOutput() = default;
} // namespace Kelvox
