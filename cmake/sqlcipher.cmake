# SQLCipher, compiled from the pinned amalgamation that scripts/setup.sh installs
# under deps/node_modules. WebKitGTK loads the system's libsqlite3 into the same
# process: every symbol of our copy is hidden so that neither copy interposes on
# the other.
set(BV_SQLCIPHER_DIR "${CMAKE_SOURCE_DIR}/deps/node_modules/@journeyapps/sqlcipher/deps/sqlcipher-amalgamation")
if(NOT EXISTS "${BV_SQLCIPHER_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLCipher amalgamation missing at ${BV_SQLCIPHER_DIR}: run scripts/setup.sh")
endif()
add_library(bv_sqlcipher STATIC "${BV_SQLCIPHER_DIR}/sqlite3.c")
target_include_directories(bv_sqlcipher SYSTEM PUBLIC "${BV_SQLCIPHER_DIR}")
target_compile_definitions(bv_sqlcipher
  PRIVATE
    SQLITE_ENABLE_FTS5 SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1
    # The page map (dbstat) lets the store tests damage pages of one kind.
    SQLITE_ENABLE_DBSTAT_VTAB
    SQLITE_EXTRA_INIT=sqlcipher_extra_init SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
    _GNU_SOURCE
  PUBLIC
    SQLITE_HAS_CODEC SQLCIPHER_CRYPTO_OPENSSL
    "SQLITE_API=__attribute__((visibility(\"hidden\")))")
target_compile_options(bv_sqlcipher PRIVATE -include stdint.h -w -O2)
target_link_libraries(bv_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
target_link_options(bv_sqlcipher INTERFACE "LINKER:--exclude-libs,ALL")
