// A separate process for the credential store, so that a test can give it another D-Bus session (one
// without a Secret Service) and watch everything it writes. Prints what each step did, never a secret:
//
//   account_credentials_probe SERVICE TOKEN
//   save: saved | unavailable | <other error>
//   load: session | none
//   remove: done
#include "account/AccountError.h"
#include "account/Credentials.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SERVICE TOKEN\n", argv[0]);
        return 2;
    }
    const vexa::Credentials credentials{QString::fromUtf8(argv[1])};
    const vexa::AccountSession session{QString::fromUtf8(argv[2]), 1700000000, vexa::AccountUser{"1", "probe", {}}};
    try {
        credentials.save(session);
        std::printf("save: saved\n");
    } catch (const vexa::AccountError& error) {
        std::printf("save: %s\n",
                    error.kind() == vexa::AccountError::Kind::unavailable ? "unavailable" : "unauthorized");
    } catch (const std::exception&) {
        std::printf("save: other error\n");
    }
    std::printf("load: %s\n", credentials.load() ? "session" : "none");
    credentials.remove();
    std::printf("remove: done\n");
    return 0;
}
