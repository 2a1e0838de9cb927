// Task memory: CoTaskMemAlloc/Realloc/Free and the IMalloc over them.
//
// Each block carries a 16-byte header (its size and a tag) in front of
// what the caller sees, so GetSize/DidAlloc can answer, and a block that
// was not allocated here is refused with a warning instead of corrupting
// the heap. The header keeps malloc's 16-byte alignment.
#include <objbase.h>

#include <QLoggingCategory>

#include <cstdlib>
#include <cstring>

#include <atomic>

Q_DECLARE_LOGGING_CATEGORY(lcCom)

namespace {

constexpr uint64_t kTag = 0x6b787461736b6d6dull; // "kxtaskmm"
constexpr uint64_t kFreedTag = 0x6b78667265656421ull;

struct alignas(16) BlockHeader
{
    uint64_t size;
    uint64_t tag;
};
static_assert(sizeof(BlockHeader) == 16, "task memory header");

BlockHeader *headerOf(void *pv)
{
    return static_cast<BlockHeader *>(pv) - 1;
}

void *allocBlock(SIZE_T cb)
{
    if (cb > SIZE_T(-1) - sizeof(BlockHeader))
        return nullptr;
    auto *h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + cb));
    if (!h)
        return nullptr;
    h->size = cb;
    h->tag = kTag;
    return h + 1;
}

bool ownBlock(void *pv, const char *what)
{
    const BlockHeader *h = headerOf(pv);
    if (h->tag == kTag)
        return true;
    if (h->tag == kFreedTag)
        qCWarning(lcCom, "%s: block %p was already freed", what, pv);
    else
        qCWarning(lcCom, "%s: block %p is not task memory", what, pv);
    return false;
}

// The process-wide allocator: a static object, so its count only tells
// how many references are out; it is never deleted.
class TaskMalloc final : public IMalloc
{
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMalloc)) {
            AddRef();
            *ppv = static_cast<IMalloc *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.fetch_add(1) + 1; }
    STDMETHODIMP_(ULONG) Release() override { return m_refs.fetch_sub(1) - 1; }

    STDMETHODIMP_(void *) Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
    STDMETHODIMP_(void *) Realloc(void *pv, SIZE_T cb) override { return CoTaskMemRealloc(pv, cb); }
    STDMETHODIMP_(void) Free(void *pv) override { CoTaskMemFree(pv); }
    STDMETHODIMP_(SIZE_T) GetSize(void *pv) override
    {
        if (!pv || !ownBlock(pv, "IMalloc::GetSize"))
            return SIZE_T(-1);
        return SIZE_T(headerOf(pv)->size);
    }
    STDMETHODIMP_(int) DidAlloc(void *pv) override
    {
        if (!pv)
            return -1;
        return headerOf(pv)->tag == kTag ? 1 : 0;
    }
    STDMETHODIMP_(void) HeapMinimize() override { }

private:
    std::atomic<ULONG> m_refs{1}; // the process's own reference
};

} // namespace

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb)
{
    return allocBlock(cb);
}

STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    if (!pv)
        return allocBlock(cb);
    if (!ownBlock(pv, "CoTaskMemRealloc"))
        return nullptr;
    if (cb > SIZE_T(-1) - sizeof(BlockHeader))
        return nullptr;
    auto *h = static_cast<BlockHeader *>(std::realloc(headerOf(pv), sizeof(BlockHeader) + cb));
    if (!h)
        return nullptr; // the old block stays valid, as documented
    h->size = cb;
    return h + 1;
}

STDAPI_(void) CoTaskMemFree(LPVOID pv)
{
    if (!pv || !ownBlock(pv, "CoTaskMemFree"))
        return;
    BlockHeader *h = headerOf(pv);
    h->tag = kFreedTag;
    std::free(h);
}

STDAPI CoGetMalloc(DWORD dwMemContext, LPMALLOC *ppMalloc)
{
    if (!ppMalloc)
        return E_POINTER;
    *ppMalloc = nullptr;
    if (dwMemContext != MEMCTX_TASK)
        return E_INVALIDARG;
    // One allocator for the process; it lives as long as the process and
    // each caller gets a reference of its own.
    static TaskMalloc s_malloc;
    s_malloc.AddRef();
    *ppMalloc = &s_malloc;
    return S_OK;
}
