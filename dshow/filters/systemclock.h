/*
 * The system clock (CLSID_SystemClock): IReferenceClock on the monotonic
 * clock of the machine. See docs/design/clocks.md.
 *
 * Advise requests are served by an AdviseScheduler (advisescheduler.h).
 */
#ifndef KXDS_FILTERS_SYSTEMCLOCK_H
#define KXDS_FILTERS_SYSTEMCLOCK_H

#include <strmif.h>

namespace kxds {

/* Ownership: the caller owns the returned reference. */
HRESULT createSystemClock(IReferenceClock **clock);

/* The monotonic time of the machine in 100 ns units. Thread: any. */
REFERENCE_TIME monotonicTime();

} // namespace kxds

#endif
