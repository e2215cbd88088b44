/*
 * Builds one policy string around the service's origin.
 */
#include "app/window/content_policy.h"

namespace bv::app::window {

// The origin goes into connect-src unescaped, so it must be a single source expression: a space
// would add another source and a semicolon would end the directive.
std::string content_security_policy(std::string_view service_origin) {
  const std::string origin(service_origin);
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' bvfile: data: blob: http: https:; "
         "media-src 'self' bvfile: data: blob: http: https:; "
         "font-src 'self' data:; "
         "connect-src 'self' bvfile: " +
         origin +
         " https:; "
         "object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'self' blob:; "
         "base-uri 'self'; form-action 'none'";
}

}  // namespace bv::app::window
