#pragma once

#include "ServiceConfig.h"

#include <QStringList>

#include <optional>

namespace vexa::service {

// The command line of vexa-caption-service.
class ServiceOptions {
public:
    // Defaults of the demo account; the README states them, and both can be changed here.
    static constexpr const char* defaultDemoUser = "demo";
    static constexpr const char* defaultDemoPassword = "vexa-demo";

    enum class Action { serve, hashPassword, help, version };

    struct Result {
        Action action = Action::serve;
        ServiceConfig config;
        // The text of --help.
        QString helpText;
    };

    // Throws ServiceError with a message for the user on any bad option or value.
    static Result parse(const QStringList& arguments);
};

} // namespace vexa::service
