#include "core/server_address.h"

#include <gtest/gtest.h>

using velmora::_isLocal;
using velmora::parseServerAddress;

TEST(ServerAddress, AcceptedAddressesKeepSchemeHostAndWrittenPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"  https://velmora.example.org:8443/chemin?q=1#f  ", "https://velmora.example.org:8443"},
        {"https://user:pass@velmora.example.org/", "https://velmora.example.org"},
        {"https://203.0.113.9", "https://203.0.113.9"},
        {"http://LOCALHOST:8787", "http://localhost:8787"},
        {"http://127.0.0.1:8787/ws", "http://127.0.0.1:8787"},
        {"http://10.1.2.3", "http://10.1.2.3"},
        {"http://192.168.1.20:8787", "http://192.168.1.20:8787"},
        {"http://172.16.0.1", "http://172.16.0.1"},
        {"http://172.31.255.255", "http://172.31.255.255"},
    };
    for (const auto& [text, expected] : cases) {
        auto address = parseServerAddress(QString::fromUtf8(text));
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(address->toString().toStdString(), expected) << text;
    }
}

TEST(ServerAddress, RefusedAddresses) {
    const char* cases[] = {
        "http://172.15.0.1",
        "http://172.32.0.1",
        "http://192.169.1.1",
        "http://10.0.0",
        "http://10.0.0.256",
        "http://8.8.8.8",
        "http://example.com",
        "http://[::1]:8787",
        "http://127.1",
        "http://0x7f.0.0.1",
        "http://010.0.0.1",
        "http://10.0.0.1.example.com",
        "ftp://10.0.0.1",
        "velmora.example.org",
        "192.168.1.2:8787",
        "https://",
        "",
        "   ",
        "https://a b",
        "http:///chemin",
    };
    for (const char* text : cases)
        EXPECT_FALSE(parseServerAddress(QString::fromUtf8(text))) << text;
}

TEST(ServerAddress, LocalHosts) {
    EXPECT_TRUE(_isLocal(QStringLiteral("localhost")));
    EXPECT_TRUE(_isLocal(QStringLiteral("0.0.0.0")) == false);
    EXPECT_TRUE(_isLocal(QStringLiteral("127.255.0.1")));
    EXPECT_FALSE(_isLocal(QStringLiteral("localhost.example")));
    EXPECT_FALSE(_isLocal(QStringLiteral("1.2.3.4.5")));
    EXPECT_FALSE(_isLocal(QStringLiteral("192.168.1.")));
    EXPECT_FALSE(_isLocal(QStringLiteral("-1.0.0.1")));
}
