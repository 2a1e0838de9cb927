/*
 * The DVD navigator (CLSID_DVDNavigator): the failure codes it returns and
 * the title list it offers the plug-in.
 */
#ifndef KXDS_DVD_NAVIGATOR_H
#define KXDS_DVD_NAVIGATOR_H

#include <windows.h>
#include <dshow.h>

#include <QtCore/QList>

#include "dvddisc.h"

namespace kxds {

// The DVD area's codes (0x80040C01...); each has a text in the message
// table. A missing path and an unreadable one are the system's codes.
constexpr HRESULT KXDS_E_DVD_NOT_DVD = MAKE_HRESULT(1, FACILITY_ITF, 0x0C01);
constexpr HRESULT KXDS_E_DVD_DAMAGED = MAKE_HRESULT(1, FACILITY_ITF, 0x0C02);
constexpr HRESULT KXDS_E_DVD_NO_TITLES = MAKE_HRESULT(1, FACILITY_ITF, 0x0C03);
constexpr HRESULT KXDS_E_DVD_ENCRYPTED = MAKE_HRESULT(1, FACILITY_ITF, 0x0C04);
constexpr HRESULT KXDS_E_DVD_READ_FAILED = MAKE_HRESULT(1, FACILITY_ITF, 0x0C05);
constexpr HRESULT KXDS_E_DVD_NO_DISC = MAKE_HRESULT(1, FACILITY_ITF, 0x0C06);

HRESULT hresultFromDvdError(DvdError error);

// {96ED2BB5-2977-4894-BBF4-3579B697B7B6}: the plug-in's title list, which
// its audio-CD reader answers too. The navigator answers it so that the
// plug-in finds a disc's titles as positions in the one stream.
DEFINE_GUID(IID_KxdsTitleList, 0x96ed2bb5, 0x2977, 0x4894, 0xbb, 0xf4, 0x35, 0x79, 0xb6, 0x97, 0xb7, 0xb6);

struct IKxdsTitleList : public IUnknown
{
    /* The start of every title in milliseconds from the start of the
     * stream, then the end of the last one. Thread: any. */
    virtual QList<qint64> titles() const = 0;
};

} // namespace kxds

#endif
