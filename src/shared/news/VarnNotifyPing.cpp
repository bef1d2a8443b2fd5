/*
 * Builds the report of a backup attempt as JSON and sends it with one blocking libcurl POST. A
 * caller picks the address with urlFor(), the content with body(), and hands both to post(), which
 * reports a failure as text. Since that text may end up in a log, curl's messages pass through
 * scrubbed() first. The only state kept between calls is libcurl's global setup; each transfer has
 * its own handle.
 */
#include "VarnNotifyPing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace varnping {

namespace {

constexpr long kConnectTimeoutSecs = 10;
constexpr long kTotalTimeoutSecs = 30;

QString statusWord(VarnPingReport::Kind kind)
{
    switch (kind) {
    case VarnPingReport::Success:
        return QStringLiteral("success");
    case VarnPingReport::Failure:
        return QStringLiteral("failure");
    case VarnPingReport::Overdue:
        return QStringLiteral("overdue");
    }
    return QString();
}

// libcurl's global state is set up once, before the first transfer, and kept for the process's life.
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl takes any other return value for a write error and fails the transfer. Without this
// callback it would print the answer to standard output.
size_t discardAnswer(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// curl calls this during the transfer, on the thread that runs it; a non-zero result makes
// curl_easy_perform end with an error. The flag is atomic because another thread sets it.
int abortWhenAsked(void *abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool> *>(abort)->load() ? 1 : 0;
}

// The error text without any part of url that loggableUrl leaves out.
QString scrubbed(QString text, const QUrl &url)
{
    for (const QString &secret : {url.path(), url.userInfo(), url.query()}) {
        // An empty part or a bare "/" is left alone: replacing "/" would turn every slash of the
        // message into dots and hide nothing.
        if (secret.size() > 1)
            text.replace(secret, QStringLiteral("..."));
    }
    return text;
}

struct EasyDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

} // namespace

QByteArray body(const VarnPingReport &report)
{
    QJsonObject object;
    object.insert(QStringLiteral("status"), statusWord(report.kind));
    object.insert(QStringLiteral("backup"), report.backup);
    // JSON numbers are doubles in Qt, exact up to 2^53, far above any real duration or backup
    // size.
    object.insert(QStringLiteral("duration_s"), static_cast<double>(report.durationSecs));
    object.insert(QStringLiteral("size_bytes"), static_cast<double>(report.sizeBytes));
    object.insert(QStringLiteral("message"), report.message);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString urlFor(const QString &checkUrl, VarnPingReport::Kind kind)
{
    if (kind == VarnPingReport::Success)
        return checkUrl;
    QUrl url(checkUrl);
    QString path = url.path();
    // Trailing slashes go first, so that both "/abc" and "/abc/" become "/abc/fail" and not
    // "/abc//fail". Only the path is changed; a query stays behind it.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/fail"));
    return url.toString();
}

QString loggableUrl(const QString &url)
{
    const QUrl parsed(url);
    // Text without a host, such as a bare word, is not echoed, since it could be a misplaced
    // secret.
    if (!parsed.isValid() || parsed.host().isEmpty())
        return QStringLiteral("(an invalid URL)");
    return parsed.scheme() + QStringLiteral("://") + parsed.host();
}

bool post(const QString &url, const QByteArray &body, const std::atomic<bool> &abort, QString &error)
{
    initialiseCurl();
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        error = QStringLiteral("the URL is not an http or https URL");
        return false;
    }
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        error = QStringLiteral("libcurl could not start a transfer");
        return false;
    }
    CURL *curl = handle.get();
    const QByteArray urlBytes = parsed.toEncoded();
    // Zeroed so that an empty buffer afterwards means curl gave no detail, in which case the
    // general text for the result code is used.
    char reason[CURL_ERROR_SIZE] = {};
    // curl keeps only the pointer to this list, so it must live until the transfer has ended.
    std::unique_ptr<curl_slist, ListDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"));
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
    // This option exists from libcurl 7.85.0 on; with an older one the scheme check above does the
    // limiting.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // Setting the fields makes the request a POST. curl does not copy them, so body must stay
    // unchanged until the transfer ends. The size is given explicitly, as a long because the
    // variadic call cannot convert it.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "VarnServerAutoBackup");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTotalTimeoutSecs);
    // Signals for timeouts do not mix with threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Schannel also asks whether the certificate was revoked; a server whose firewall keeps the
    // revocation lists out must still ping, while a certificate known to be revoked is refused.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    // curl's own convention for an extra trust anchor (a private CA); otherwise the system's store.
    const QByteArray caBundle = qgetenv("CURL_CA_BUNDLE");
    if (!caBundle.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardAnswer);
    // Progress is off by default, and curl would then never call abortWhenAsked.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenAsked);
    // The option takes a pointer to non-const data, but the callback only reads the flag.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool> *>(&abort));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);

    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        const QString text =
            reason[0] ? QString::fromUtf8(reason) : QString::fromUtf8(curl_easy_strerror(result));
        error = scrubbed(text.trimmed(), parsed);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A completed transfer says nothing about the answer, so the status is checked separately.
    // Redirects are not followed by default, which makes a 301 a failure here.
    if (status < 200 || status > 299) {
        error = QStringLiteral("the server answered HTTP %1").arg(status);
        return false;
    }
    return true;
}

} // namespace varnping
