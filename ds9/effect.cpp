#include "effect.h"

#include <dmodshow.h>
#include <dmoreg.h>
#include <medparam.h>

namespace Kelvox
{
namespace DS9
{

namespace
{
// QueryInterface into a ComPointer; null when the object lacks the interface.
template<class T>
ComPointer<T> queryInterface(IUnknown *object, const IID &iid)
{
    ComPointer<T> result;
    if (object)
        object->QueryInterface(iid, result.voidOut());
    return result;
}

// Frees the text block with the task allocator when the scope ends, so
// that no return path leaks it.
struct TaskMemory
{
    WCHAR *text = nullptr;
    ~TaskMemory() { CoTaskMemFree(text); }
};

QString takeString(const WCHAR *&cursor)
{
    const WCHAR *start = cursor;
    while (*cursor)
        ++cursor;
    const QString result = QString::fromUtf16(reinterpret_cast<const char16_t *>(start), cursor - start);
    ++cursor; // past the terminator
    return result;
}
} // namespace

Effect::Effect(QObject *parent) : BackendNode(parent)
{
}

Effect::Effect(const CLSID &dmo, QObject *parent) : BackendNode(parent)
{
    for (int i = 0; i < m_filters.size(); ++i) {
        Filter filter;
        HRESULT hr = CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      filter.voidOut());
        Q_ASSERT_X(SUCCEEDED(hr) && filter, "ds9/effect", "filter");
        if (FAILED(hr) || !filter)
            continue;
        ComPointer<IDMOWrapperFilter> wrapper = queryInterface<IDMOWrapperFilter>(filter.data(), IID_IDMOWrapperFilter);
        Q_ASSERT_X(wrapper, "ds9/effect", "wrapper");
        // A DMO that cannot be made leaves a filter without pins: the path
        // cannot be connected through it, which the media object reports.
        if (wrapper)
            wrapper->Init(dmo, DMOCATEGORY_AUDIO_EFFECT);
        m_filters[i] = filter;
    }
}

QList<EffectParameter> Effect::parameters() const
{
    QList<EffectParameter> result;
    const Filter first = m_filters.value(0);
    if (!first)
        return result;
    ComPointer<IMediaParamInfo> info = queryInterface<IMediaParamInfo>(first.data(), IID_IMediaParamInfo);
    if (!info)
        return result;

    DWORD count = 0;
    if (FAILED(info->GetParamCount(&count)))
        return result;
    for (DWORD i = 0; i < count; ++i) {
        MP_PARAMINFO paramInfo = {};
        TaskMemory text;
        HRESULT hr = info->GetParamInfo(i, &paramInfo);
        Q_ASSERT_X(SUCCEEDED(hr), "ds9/effect", "SUCCEEDED(hr)");
        if (FAILED(hr))
            continue;
        hr = info->GetParamText(i, &text.text);
        Q_ASSERT_X(SUCCEEDED(hr), "ds9/effect", "SUCCEEDED(hr)");

        QString name;
        QVariantList values;
        const WCHAR *cursor = text.text;
        if (SUCCEEDED(hr) && cursor) {
            name = takeString(cursor);
            takeString(cursor); // the unit
            if (paramInfo.mpType == MPT_ENUM) {
                while (*cursor)
                    values.append(takeString(cursor));
            }
        }

        QVariant defaultValue, minimum, maximum;
        switch (paramInfo.mpType) {
        case MPT_FLOAT:
            defaultValue = double(paramInfo.mpdNeutralValue);
            minimum = double(paramInfo.mpdMinValue);
            maximum = double(paramInfo.mpdMaxValue);
            break;
        case MPT_BOOL:
            defaultValue = paramInfo.mpdNeutralValue != 0.0f;
            break;
        case MPT_ENUM:
        case MPT_INT:
            defaultValue = int(paramInfo.mpdNeutralValue);
            minimum = int(paramInfo.mpdMinValue);
            maximum = int(paramInfo.mpdMaxValue);
            break;
        default:
            break;
        }

        // Only a parameter that offers nothing but the inverse-square curve
        // spans decades and is best shown logarithmically.
        const EffectParameter::Hints hints =
            paramInfo.mopCaps == MP_CAPS_CURVE_INVSQUARE ? EffectParameter::LogarithmicHint : EffectParameter::Hints();
        result.append(EffectParameter(int(i), name, hints, defaultValue, minimum, maximum, values, QString()));
    }
    return result;
}

QVariant Effect::parameterValue(const EffectParameter &parameter) const
{
    const Filter first = m_filters.value(0);
    if (!first)
        return QVariant();
    ComPointer<IMediaParams> params = queryInterface<IMediaParams>(first.data(), IID_IMediaParams);
    // The volume fader's filters, and a wrapper whose DMO could not be
    // made, have no parameters.
    if (!params)
        return QVariant();
    MP_DATA value = 0;
    // An id the DMO does not know (a parameter of another effect) has no value.
    if (FAILED(params->GetParam(DWORD(parameter.id()), &value)))
        return QVariant();
    return QVariant(double(value));
}

void Effect::setParameterValue(const EffectParameter &parameter, const QVariant &value)
{
    if (value.isNull())
        return;
    const MP_DATA data = MP_DATA(value.toDouble());
    for (const Filter &filter : qAsConst(m_filters)) {
        ComPointer<IMediaParams> params = queryInterface<IMediaParams>(filter.data(), IID_IMediaParams);
        if (params)
            params->SetParam(DWORD(parameter.id()), data);
    }
}

} // namespace DS9
} // namespace Kelvox
