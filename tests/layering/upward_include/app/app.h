/*
 * Declares the application class by name only, leaving it incomplete here.
 */
#pragma once
namespace bv::app {
class Application;
}
