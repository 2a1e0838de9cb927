#ifndef KELVOX_ABSTRACTAUDIOOUTPUT_H
#define KELVOX_ABSTRACTAUDIOOUTPUT_H

/*
 * Common base of the audio sink nodes; AudioOutput is the library's kind.
 */

#include <QtCore/QObject>

#include <kelvox/kelvox_export.h>
#include <kelvox/medianode.h>

namespace Kelvox
{
class AbstractAudioOutputPrivate;

class KELVOX_EXPORT AbstractAudioOutput : public QObject, public MediaNode
{
    Q_OBJECT
    K_DECLARE_PRIVATE(AbstractAudioOutput)
protected:
    /// Ownership: takes `dd`.
    explicit AbstractAudioOutput(AbstractAudioOutputPrivate &dd, QObject *parent = nullptr);

public:
    ~AbstractAudioOutput() override;
};
} // namespace Kelvox

#endif
