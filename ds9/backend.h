/*
 * Backend: the plug-in's root object. The library obtains it from the
 * plug-in entry and through it creates every other backend object, lists
 * audio output devices and audio effects, asks for the playable MIME types
 * and wraps each change of connections between backend nodes in a
 * transaction.
 *
 * It owns the two tables that give meaning to the indexes it hands out:
 * audio output devices (monikers, only ever appended, so a device keeps
 * its index while the backend lives even when devices come and go) and
 * audio effects (class identifiers, rebuilt and renumbered from 0 by every
 * effect enumeration).
 *
 * Ownership: the library owns and deletes the instance.
 * Thread: GUI thread only; no locks.
 */
#ifndef KELVOX_DS9_BACKEND_H
#define KELVOX_DS9_BACKEND_H

#include "compointer.h"

#include <kelvox/backendinterface.h>

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QVector>

namespace Kelvox
{
namespace DS9
{
class MediaObject;

class Backend : public QObject, public BackendInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "BackendInterface3.kelvox.dev")
    Q_INTERFACES(Kelvox::BackendInterface)
    Q_PROPERTY(QString identifier READ identifier CONSTANT)
    Q_PROPERTY(QString backendName READ backendName CONSTANT)
    Q_PROPERTY(QString backendComment READ backendComment CONSTANT)
    Q_PROPERTY(QString backendVersion READ backendVersion CONSTANT)
    Q_PROPERTY(QString backendIcon READ backendIcon CONSTANT)
    Q_PROPERTY(QString backendWebsite READ backendWebsite CONSTANT)
public:
    // The argument list is accepted for the plug-in entry and ignored.
    explicit Backend(QObject *parent = nullptr, const QVariantList &args = QVariantList());
    ~Backend() override;

    QObject *createObject(Class c, QObject *parent, const QList<QVariant> &args = QList<QVariant>()) override;

    QList<int> objectDescriptionIndexes(ObjectDescriptionType type) const override;
    QHash<QByteArray, QVariant> objectDescriptionProperties(ObjectDescriptionType type, int index) const override;

    bool startConnectionChange(QSet<QObject *> objects) override;
    bool connectNodes(QObject *source, QObject *sink) override;
    bool disconnectNodes(QObject *source, QObject *sink) override;
    bool endConnectionChange(QSet<QObject *> objects) override;

    QStringList availableMimeTypes() const override;

    /**
     * The device moniker at `index` of the device table; null for a
     * negative index. Inline, so that the node classes (built apart from
     * the plug-in module, and linked into tests without it) can call it.
     */
    ComPointer<IMoniker> audioDeviceMoniker(int index) const
    {
        if (index < 0)
            return ComPointer<IMoniker>();
        Q_ASSERT_X(index < m_audioOutputDevices.size(), "ds9/backend", "index < m_audioOutputDevices.size()");
        return m_audioOutputDevices.value(index);
    }

    QString identifier() const;
    QString backendName() const;
    QString backendComment() const;
    QString backendVersion() const;
    QString backendIcon() const;
    QString backendWebsite() const;

Q_SIGNALS:
    // Declared for the library; never emitted, since device and effect
    // lists are read anew on every request.
    void objectDescriptionChanged(Kelvox::ObjectDescriptionType type);

private:
    QList<int> audioOutputDeviceIndexes() const;
    QList<int> effectIndexes() const;

    // Mutable: enumerating is a const query of the contract, but it
    // extends the device table and rebuilds the effect table.
    mutable QVector<ComPointer<IMoniker>> m_audioOutputDevices;
    mutable QVector<CLSID> m_audioEffects;
    // The state of each media object that a transaction stopped, until it ends.
    QHash<MediaObject *, Kelvox::State> m_savedStates;
};

} // namespace DS9
} // namespace Kelvox

#endif
