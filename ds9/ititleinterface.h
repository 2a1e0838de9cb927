/*
 * ITitleInterface: the plug-in's own COM interface through which a source
 * filter tells the graph where its titles start (an audio CD's tracks).
 *
 * titles() returns the start of every title in milliseconds, measured from
 * the start of the filter's stream, followed by the end of the last title.
 * Thread: any thread.
 */
#ifndef KELVOX_DS9_ITITLEINTERFACE_H
#define KELVOX_DS9_ITITLEINTERFACE_H

#include "compointer.h"

#include <QtCore/QList>

namespace Kelvox
{
namespace DS9
{

// {96ED2BB5-2977-4894-BBF4-3579B697B7B6}
DEFINE_GUID(IID_ITitleInterface, 0x96ed2bb5, 0x2977, 0x4894, 0xbb, 0xf4, 0x35, 0x79, 0xb6, 0x97, 0xb7, 0xb6);

struct ITitleInterface : public IUnknown
{
    virtual QList<qint64> titles() const = 0;
};

KELVOX_DS9_COM_INTERFACE(ITitleInterface, IID_ITitleInterface);

} // namespace DS9
} // namespace Kelvox

#endif
