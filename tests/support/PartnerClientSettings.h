#pragma once

#include "cloud/CHttpClient.h"
#include "partnersim/PartnerSim.h"

// Client settings for a partner service stand-in: its address, its client keys and the
// authority that signed its certificate.
inline PartnerSettings PartnerClientSettings(const partnersim::Server& server)
{
    PartnerSettings s;
    s.server = server.BaseUrl();
    s.clientId = server.ClientId();
    s.clientSecret = server.ClientSecret();
    s.caBundle = server.CaFile();
    return s;
}
