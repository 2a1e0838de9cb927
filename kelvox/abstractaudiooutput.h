#ifndef KELVOX_ABSTRACTAUDIOOUTPUT_H
#define KELVOX_ABSTRACTAUDIOOUTPUT_H

#include <QtCore/QObject>

#include <kelvox/kelvox_export.h>
#include <kelvox/medianode.h>

namespace Kelvox
{
class AbstractAudioOutputPrivate;

/**
 * @brief Common base of the audio sink nodes.
 *
 * AudioOutput is the library's kind; a path's sink for sound is always an
 * AbstractAudioOutput. Not made directly.
 */
class KELVOX_EXPORT AbstractAudioOutput : public QObject, public MediaNode
{
    Q_OBJECT
    K_DECLARE_PRIVATE(AbstractAudioOutput)
protected:
    /// Ownership: takes `dd`.
    explicit AbstractAudioOutput(AbstractAudioOutputPrivate &dd, QObject *parent = nullptr);

public:
    /// Ends the output's paths and deletes its backend object.
    ~AbstractAudioOutput() override;
};
} // namespace Kelvox

#endif
