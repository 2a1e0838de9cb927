#ifndef KELVOX_KELVOXNAMESPACE_H
#define KELVOX_KELVOXNAMESPACE_H

/*
 * Enumerations shared by the front end and every backend plug-in.
 *
 * Their numeric values cross the plug-in boundary (they are stored in
 * backend objects, passed through queued signals and kept in settings), so
 * a value, once published, never changes.
 */

#include <QtCore/QMetaType>
#include <QtCore/QString>

#include <kelvox/kelvox_export.h>

namespace Kelvox
{
/**
 * State of a media object, front end and backend alike.
 *
 * A source goes LoadingState → StoppedState (or PlayingState when play()
 * was called meanwhile); from there play(), pause() and stop() move
 * between PlayingState, PausedState and StoppedState, and a network source
 * passes through BufferingState while it waits for data. ErrorState can
 * follow any state; only a new source leaves it.
 */
enum State {
    LoadingState = 0,   ///< the source is being opened; nothing can be asked of it yet
    StoppedState = 1,   ///< loaded, at the start; play() starts it
    PlayingState = 2,   ///< playing; tick() comes
    BufferingState = 3, ///< playing, but waiting for network data (bufferStatus())
    PausedState = 4,    ///< paused at the position; play() resumes
    ErrorState = 5      ///< the source cannot be played: see errorString() and @ref errors
};

/// Kind of the error reported while a media object is in ErrorState.
enum ErrorType {
    NoError = 0,     ///< reported whenever the state is not ErrorState
    NormalError = 1, ///< the current source failed; the next one may work
    FatalError = 2   ///< a platform media call failed
};

/// Purpose of an audio output; selects the device preference list.
enum Category {
    NoCategory = -1,           ///< none: the general list, which also serves categories without a list
    NotificationCategory = 0,  ///< short sounds that tell the user something
    MusicCategory = 1,         ///< music players
    VideoCategory = 2,         ///< the sound of videos
    CommunicationCategory = 3, ///< telephony and chat
    GameCategory = 4,          ///< games
    AccessibilityCategory = 5, ///< speech output and other aids
    LastCategory = AccessibilityCategory ///< the highest value, for loops over the categories
};

/// Well-known metadata keys ("ARTIST", "ALBUM", ...) of a media object.
enum MetaData {
    ArtistMetaData = 0,      ///< "ARTIST"
    AlbumMetaData = 1,       ///< "ALBUM"
    TitleMetaData = 2,       ///< "TITLE"
    DateMetaData = 3,        ///< "DATE"
    GenreMetaData = 4,       ///< "GENRE"
    TracknumberMetaData = 5, ///< "TRACKNUMBER"
    DescriptionMetaData = 6  ///< "DESCRIPTION"
};

/// Kinds of items a backend describes (devices, effects).
enum ObjectDescriptionType {
    AudioOutputDeviceType = 0, ///< audio output devices (AudioOutputDevice)
    EffectType = 1             ///< audio effects (EffectDescription)
};

/// Kind of optical disc a MediaSource names.
enum DiscType {
    NoDisc = -1, ///< a source built with it is invalid
    Cd = 0,      ///< an audio CD: its tracks are titles (MediaController)
    Dvd = 1      ///< a video DVD
};

/**
 * The display name of an audio category, translated with the context
 * "Kelvox::". NoCategory and values outside the enumeration give an empty
 * string.
 */
KELVOX_EXPORT QString categoryToString(Category c);

/**
 * The key string a MetaData value stands for in a media object's metadata
 * map ("ARTIST" for ArtistMetaData, ...); an empty string for any other value.
 */
KELVOX_EXPORT QString metaDataKey(MetaData m);
} // namespace Kelvox

Q_DECLARE_METATYPE(Kelvox::State)
Q_DECLARE_METATYPE(Kelvox::ErrorType)
Q_DECLARE_METATYPE(Kelvox::Category)
Q_DECLARE_METATYPE(Kelvox::ObjectDescriptionType)

#endif
