#include "account/SecretServiceStore.h"

#include "account/AccountError.h"
#include "account/SecretLibrary.h"

#include <memory>
#include <string>

namespace vexa {
namespace {

// Items are matched on their two attributes alone, whatever schema name the store recorded, so that
// the item stays reachable with standard tools (secret-tool lookup service … account …).
const SecretSchema schema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// The deleters run only on what the library returned, so it is bound by then.
struct ValueUnref {
    void operator()(SecretValue* value) const { SecretLibrary::get()->secret_value_unref(value); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { SecretLibrary::get()->g_object_unref(object); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, SecretLibrary::get()->g_object_unref); }
};
template <typename T> using Object = std::unique_ptr<T, ObjectUnref>;
using Items = std::unique_ptr<GList, ItemListFree>;
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;

// The table only borrows the strings; they outlive every call below.
Attributes attributes(const QByteArray& service, const QByteArray& account)
{
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.constData()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.constData()));
    return table;
}

} // namespace

SecretServiceStore::SecretServiceStore(QString service, QString account)
    : service_(service.toUtf8()), account_(account.toUtf8())
{
}

void SecretServiceStore::store(const QByteArray& secret, const QString& label) const
{
    const auto refuse = [](const char* step, const Error& error) {
        throw AccountError::unavailable(std::string("the secret store refused the session (") + step +
                                        "): " + (error ? error->message : "unknown failure"));
    };
    const SecretLibrary* library = SecretLibrary::get();
    if (!library) {
        refuse("load the client library", nullptr);
    }
    GError* rawError = nullptr;
    const Object<SecretService> service(
        library->secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError));
    if (Error error(rawError); !service) {
        refuse("connect", error);
    }
    const Attributes table = attributes(service_, account_);
    const Value value(library->secret_value_new(secret.constData(), secret.size(), "application/json"));

    // Update in place when the item exists, whoever created it and with whatever other attributes;
    // only when there is none is one added. Duplicates left by other programs are removed, so that
    // there is one item afterwards.
    GList* found = library->secret_service_search_sync(
        service.get(), &schema, table.get(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
        nullptr, &rawError);
    const Items items(found);
    if (Error error(rawError); error) {
        refuse("search", error);
    }
    if (found) {
        auto* item = static_cast<SecretItem*>(found->data);
        if (!library->secret_item_set_secret_sync(item, value.get(), nullptr, &rawError)) {
            refuse("update", Error(rawError));
        }
        for (GList* extra = found->next; extra; extra = extra->next) {
            library->secret_item_delete_sync(static_cast<SecretItem*>(extra->data), nullptr, nullptr);
        }
        return;
    }
    if (!library->secret_service_store_sync(service.get(), &schema, table.get(), SECRET_COLLECTION_DEFAULT,
                                            label.toUtf8().constData(), value.get(), nullptr, &rawError)) {
        refuse("add", Error(rawError));
    }
}

std::optional<QByteArray> SecretServiceStore::lookup() const
{
    const SecretLibrary* library = SecretLibrary::get();
    if (!library) {
        // No client library, no store: nothing is kept.
        return std::nullopt;
    }
    const Attributes table = attributes(service_, account_);
    GError* rawError = nullptr;
    const Value value(library->secret_password_lookupv_binary_sync(&schema, table.get(), nullptr, &rawError));
    const Error error(rawError);
    if (!value) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* data = library->secret_value_get(value.get(), &length);
    return QByteArray(data, static_cast<qsizetype>(length));
}

void SecretServiceStore::clear() const
{
    const SecretLibrary* library = SecretLibrary::get();
    if (!library) {
        return;
    }
    const Attributes table = attributes(service_, account_);
    GError* rawError = nullptr;
    library->secret_password_clearv_sync(&schema, table.get(), nullptr, &rawError);
    const Error error(rawError);
}

} // namespace vexa
