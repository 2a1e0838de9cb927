#ifndef KELVOX_MEDIAOBJECT_P_H
#define KELVOX_MEDIAOBJECT_P_H

#include <QtCore/QList>
#include <QtCore/QMultiMap>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include "medianode_p.h"
#include "medianodedestructionhandler_p.h"
#include "mediaobject.h"
#include "mediasource.h"

namespace Kelvox
{
class AbstractMediaStream;
class FrontendInterfacePrivate;

/*
 * Thread: the media object's, except reportStreamError(), which a stream
 * calls on its reading thread and which hands everything over to the media
 * object's thread without touching the fields below.
 */
class MediaObjectPrivate : public MediaNodePrivate, public MediaNodeDestructionHandler
{
    K_DECLARE_PUBLIC(MediaObject)
public:
    MediaObjectPrivate();

    QObject *qObject() override { return q_func(); }
    bool aboutToDeleteBackendObject() override;
    void createBackendObject() override;
    void mediaNodeDestroyed(MediaNodePrivate *bp) override;

    /// Thread: any. The stream attached to this media object failed.
    void reportStreamError(ErrorType type, const QString &text);
    /// Thread: the media object's. Sets the error override (steps of reportStreamError).
    void applyStreamError(ErrorType type, const QString &text);
    /// ErrorState naming the file, when the current source is a missing file.
    void reportMissingFile();
    void emitPendingStreamError();

    void setupBackendObject();
    /// Connects the backend's stateChanged to the slot that applies the overlays.
    void connectStateChanged();
    void attachStream(const MediaSource &source);

    void _k_resumePlay();
    void _k_resumePause();
    void _k_metaDataChanged(const QMultiMap<QString, QString> &);
    void _k_stateChanged(State, State);
    void _k_aboutToFinish();
    void _k_currentSourceChanged(const MediaSource &);

    QList<FrontendInterfacePrivate *> interfaceList;
    qint64 currentTime = 0;
    qint32 tickInterval = 0;
    QMultiMap<QString, QString> metaData;
    QString errorString;
    qint32 prefinishMark = 0;
    qint32 transitionTime = 0;
    QPointer<AbstractMediaStream> fallbackStream;
    State state = LoadingState;
    ErrorType errorType = NormalError;
    bool errorOverride = false;
    bool errorEmitPending = false; // stateChanged(ErrorState, errorOldState) not delivered yet
    State errorOldState = LoadingState;
    bool ignoreLoadingToBuffering = false;
    bool ignoreErrorToLoading = false;
    MediaSource mediaSource;
    QList<MediaSource> sourceQueue;
};
} // namespace Kelvox

#endif
