#ifndef KELVOX_ABSTRACTVIDEOOUTPUT_H
#define KELVOX_ABSTRACTVIDEOOUTPUT_H

#include <kelvox/kelvox_export.h>
#include <kelvox/medianode.h>

namespace Kelvox
{
class AbstractVideoOutputPrivate;

/**
 * @brief Common base of the video sink nodes.
 *
 * Not a QObject: the concrete sink is a widget (VideoWidget, the library's
 * kind), which derives from QWidget first. Not made directly.
 */
class KELVOX_EXPORT AbstractVideoOutput : public MediaNode
{
    K_DECLARE_PRIVATE(AbstractVideoOutput)
protected:
    /// Ownership: takes `dd`.
    explicit AbstractVideoOutput(AbstractVideoOutputPrivate &dd);

public:
    /// Ends the output's paths and deletes its backend object.
    ~AbstractVideoOutput() override;
};
} // namespace Kelvox

#endif
