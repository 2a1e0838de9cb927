#ifndef KELVOX_ABSTRACTVIDEOOUTPUT_H
#define KELVOX_ABSTRACTVIDEOOUTPUT_H

/*
 * Common base of the video sink nodes (not a QObject: the concrete sink is
 * a widget). VideoWidget is the library's kind.
 */

#include <kelvox/kelvox_export.h>
#include <kelvox/medianode.h>

namespace Kelvox
{
class AbstractVideoOutputPrivate;

class KELVOX_EXPORT AbstractVideoOutput : public MediaNode
{
    K_DECLARE_PRIVATE(AbstractVideoOutput)
protected:
    /// Ownership: takes `dd`.
    explicit AbstractVideoOutput(AbstractVideoOutputPrivate &dd);

public:
    ~AbstractVideoOutput() override;
};
} // namespace Kelvox

#endif
