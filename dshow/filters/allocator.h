/*
 * The memory allocator (CLSID_MemoryAllocator) and its media samples.
 *
 * See docs/design/allocators.md. Samples are owned by the allocator; a
 * sample's last Release hands it back (ReleaseBuffer), which wakes one
 * GetBuffer waiting for a free buffer. The allocator stays alive while
 * any of its samples is out (each sample out holds a reference on it).
 */
#ifndef KXDS_FILTERS_ALLOCATOR_H
#define KXDS_FILTERS_ALLOCATOR_H

#include <strmif.h>

namespace kxds {

/* Creates a memory allocator. Ownership: the caller owns the returned
 * reference. Returns: S_OK; E_OUTOFMEMORY. */
HRESULT createMemAllocator(IMemAllocator **allocator);

} // namespace kxds

#endif
