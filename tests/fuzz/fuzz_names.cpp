// libFuzzer target: GUID strings and device moniker names. The input
// (UTF-8, split at the first newline into a display name and a friendly
// name) is parsed as a GUID by every entry that takes one, and made into a
// device moniker whose names and properties are read back. A string that
// parses prints back as itself (upper-case); a moniker answers its own
// names unchanged, equal to a second moniker of the same name.

#include <windows.h>
#include <objbase.h>
#include <oaidl.h>

#include <QtCore/QString>

#include <cstdlib>
#include <string>

#include "com/guidstring.h"
#include "com/moniker.h"
#include "fuzzinput.h"

namespace {

std::u16string readProperty(IMoniker *moniker, const char16_t *name)
{
    IPropertyBag *bag = nullptr;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag))))
        return {};
    VARIANT v;
    VariantInit(&v);
    std::u16string out;
    if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal)
        out.assign(v.bstrVal, SysStringLen(v.bstrVal));
    VariantClear(&v);
    bag->Release();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Names travel as C strings: they end at the first NUL.
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    text.truncate(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0)));
    const qsizetype split = text.indexOf(QLatin1Char('\n'));
    const std::u16string first = (split < 0 ? text : text.left(split)).toStdU16String();
    const std::u16string second = split < 0 ? std::u16string() : text.mid(split + 1).toStdU16String();

    GUID a, b, c;
    const bool parsed = kxds::guidFromString(first.c_str(), &a);
    FUZZ_CHECK((CLSIDFromString(first.c_str(), &b) == S_OK) == parsed);
    FUZZ_CHECK((IIDFromString(first.c_str(), &c) == S_OK) == parsed);
    if (parsed) {
        FUZZ_CHECK(IsEqualGUID(a, b) && IsEqualGUID(a, c));
        const std::u16string printed = kxds::guidToString(a);
        FUZZ_CHECK(QString::fromStdU16String(printed) == QString::fromStdU16String(first).toUpper());
        OLECHAR buffer[39];
        FUZZ_CHECK(StringFromGUID2(a, buffer, 39) == 39 && printed == buffer);
        FUZZ_CHECK(StringFromGUID2(a, buffer, 38) == 0);
        LPOLESTR task = nullptr;
        FUZZ_CHECK(StringFromCLSID(a, &task) == S_OK && printed == task);
        CoTaskMemFree(task);
    } else {
        FUZZ_CHECK(IsEqualGUID(b, GUID_NULL) && IsEqualGUID(c, GUID_NULL));
    }

    kxds::DeviceMonikerDesc desc;
    desc.displayName = first;
    desc.friendlyName = second;
    desc.clsid = parsed ? a : GUID_NULL;
    desc.extra.push_back({second, LONG(size)});
    IMoniker *moniker = kxds::createDeviceMoniker(desc);
    kxds::DeviceMonikerDesc same;
    same.displayName = first;
    IMoniker *twin = kxds::createDeviceMoniker(same);
    FUZZ_CHECK(moniker && twin);
    FUZZ_CHECK(kxds::monikerDisplayName(moniker) == first);
    FUZZ_CHECK(moniker->IsEqual(twin) == S_OK && twin->IsEqual(moniker) == S_OK);
    DWORD h1 = 0, h2 = 0;
    FUZZ_CHECK(moniker->Hash(&h1) == S_OK && twin->Hash(&h2) == S_OK && h1 == h2);
    FUZZ_CHECK(readProperty(moniker, u"FriendlyName") == second);
    GUID back;
    FUZZ_CHECK(CLSIDFromString(readProperty(moniker, u"CLSID").c_str(), &back) == S_OK && IsEqualGUID(back, desc.clsid));
    // The extra property answers its own name unless a standard one
    // of that name comes first.
    if (!second.empty() && second != u"FriendlyName" && second != u"CLSID") {
        IPropertyBag *bag = nullptr;
        FUZZ_CHECK(SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag))));
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        FUZZ_CHECK(bag->Read(second.c_str(), &v, nullptr) == S_OK && v.lVal == LONG(size));
        bag->Release();
    }
    void *object = nullptr;
    FUZZ_CHECK(moniker->BindToObject(nullptr, nullptr, IID_IUnknown, &object) == MK_E_NOOBJECT && !object);
    twin->Release();
    moniker->Release();
    return 0;
}
