// The scripts' face of the sign-in and purchase services: GoogleApiClient and
// HuaWeiSDKHelper. Called from the services' binding registration.
#pragma once

namespace script {
class Registry;
void RegisterAccountBindings(Registry& registry);
}  // namespace script
