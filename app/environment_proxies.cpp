#include "app/environment_proxies.h"

#include "engine/internet_control.h"

#include <QByteArray>
#include <QUrl>

#include <cstdlib>

namespace qn {

namespace {

std::string Variable(const char* Name) {
    const char* Value = std::getenv(Name);
    return Value ? QByteArray(Value).trimmed().toStdString() : std::string();
}

} // namespace

TqnEnvironmentProxies ReadEnvironmentProxies() {
    TqnEnvironmentProxies Result;
    // Only the lower-case http_proxy: the upper-case one may come from a request header in a CGI
    // program, which is why curl and wget ignore it too.
    const std::string Proxy = Variable("http_proxy");
    if (!Proxy.empty()) {
        // "host:port" without a scheme is the usual short form.
        const QString Text = QString::fromStdString(Proxy);
        QUrl Url(Text.contains(QStringLiteral("://")) ? Text : QStringLiteral("http://") + Text);
        if (Url.isValid() && !Url.host().isEmpty()) {
            const QString Scheme = Url.scheme().toLower();
            Result.HttpServer = Scheme == QStringLiteral("http")
                                    ? Url.host().toStdString()
                                    : (Scheme + QStringLiteral("://") + Url.host()).toStdString();
            Result.HttpPort = Url.port(Scheme == QStringLiteral("https") ? 443 : 80);
            Result.UserName = Url.userName(QUrl::FullyDecoded).toStdString();
            Result.Password = Url.password(QUrl::FullyDecoded).toStdString();
        }
    }
    Result.Bypass = Variable("no_proxy");
    if (Result.Bypass.empty()) Result.Bypass = Variable("NO_PROXY");
    return Result;
}

void ApplyEnvironmentProxies(const TqnEnvironmentProxies& Proxies,
                             TqnCustomInternetControl* Control) {
    if (!Proxies.HttpServer.empty()) {
        TqnHttpProxySettings* Http = Control->HttpProxySettings();
        Http->SetServer(Proxies.HttpServer);
        Http->SetPort(Proxies.HttpPort);
        Http->SetUserName(Proxies.UserName);
        Http->SetPassword(Proxies.Password);
    }
    if (!Proxies.Bypass.empty()) Control->ProxyBypass()->SetText(Proxies.Bypass);
}

} // namespace qn
