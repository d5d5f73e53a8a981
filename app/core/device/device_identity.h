#pragma once

// How this installation names itself towards the cloud registry: a random id made
// on the first run and kept in "device_id" in the application-support folder, the
// computer's host name and the platform.

#include "core/state/provider_container.h"
#include <QFuture>
#include <QString>

namespace zorvik {

class DeviceIdentity {
public:
    DeviceIdentity(QString id, QString name, QString platform)
        : _id(std::move(id)), _name(std::move(name)), _platform(std::move(platform)) {}

    const QString& id() const { return _id; }  // 32 lower-case hexadecimal digits
    const QString& name() const { return _name; }
    const QString& platform() const { return _platform; }

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;

private:
    QString _id;
    QString _name;
    QString _platform;
};

// Reads the id from `supportFolder` (the application-support folder when empty), or
// makes and stores a new one when the file is missing or does not hold a valid id.
QFuture<DeviceIdentity> loadDeviceIdentity(const QString& supportFolder = {});

// 16 random bytes as 32 lower-case hexadecimal digits.
QString _randomId();

// This installation's identity, read (or made) once per run and kept.
extern const FutureProvider<DeviceIdentity> deviceIdentityProvider;

}  // namespace zorvik
