/* The SQLCipher amalgamation, compiled as one unit with the store's page
 * crypto: SQLCipher's own OpenSSL provider with its two per-page calls,
 * hmac and cipher, replaced.
 *
 * The stock calls set OpenSSL up anew for every page they authenticate,
 * encrypt or decrypt: the HMAC fetches its implementation and then its
 * digest by name, creates and frees a MAC context; the cipher creates and
 * frees a context initialised through the legacy AES-256-CBC (an implicit
 * fetch each time). The replacements compute the same thing (HMAC with the
 * codec's digest over the same two inputs, AES-256-CBC without padding,
 * the given key and IV: the same bytes, so every store stays readable
 * either way) with the implementations fetched once per process and, per
 * codec context, one MAC context per digest and one cipher context per
 * direction, made on first use and given the key and IV on every call.
 * Random bytes, key derivation and the sizes stay SQLCipher's.
 *
 * Threads: a codec context belongs to one connection, which one thread at
 * a time uses (the store opens every connection without a mutex), so the
 * contexts kept in it need no lock. The fetched implementations are made
 * at SQLite's initialisation, under its master mutex, before any
 * connection opens, and only read after that.
 */
#include "sqlite3.c"

#include <openssl/core_names.h>
#include <openssl/params.h>

typedef struct {
  EVP_MAC_CTX *mac[3];       /* by SQLCIPHER_HMAC_SHA1 / _SHA256 / _SHA512 */
  EVP_CIPHER_CTX *cipher[2]; /* by SQLCIPHER_DECRYPT / SQLCIPHER_ENCRYPT */
} bv_page_crypto;

static EVP_MAC *bv_hmac_impl = NULL;
static EVP_CIPHER *bv_aes_impl = NULL;
static const char *const bv_digest_names[3] = {"SHA1", "SHA256", "SHA512"};

static int bv_ctx_init(void **ctx) {
  int rc = sqlcipher_openssl_ctx_init(ctx);
  if (rc != SQLITE_OK) return rc;
  if (bv_hmac_impl == NULL || bv_aes_impl == NULL) {
    sqlcipher_log(SQLCIPHER_LOG_ERROR, SQLCIPHER_LOG_PROVIDER, "bv_ctx_init: fetching HMAC or AES-256-CBC failed");
    sqlcipher_openssl_ctx_free(ctx);
    return SQLITE_ERROR;
  }
  *ctx = calloc(1, sizeof(bv_page_crypto));
  if (*ctx == NULL) {
    sqlcipher_openssl_ctx_free(ctx);
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

static int bv_ctx_free(void **ctx) {
  bv_page_crypto *c = (bv_page_crypto *)*ctx;
  if (c != NULL) {
    int i;
    for (i = 0; i < 3; i++) EVP_MAC_CTX_free(c->mac[i]); /* cleanses the keyed state */
    for (i = 0; i < 2; i++) EVP_CIPHER_CTX_free(c->cipher[i]);
    free(c);
    *ctx = NULL;
  }
  return sqlcipher_openssl_ctx_free(ctx);
}

static int bv_hmac(void *ctx, int algorithm, const unsigned char *hmac_key, int key_sz, const unsigned char *in,
                   int in_sz, const unsigned char *in2, int in2_sz, unsigned char *out) {
  bv_page_crypto *c = (bv_page_crypto *)ctx;
  size_t outlen = 0;
  if (c == NULL || in == NULL || algorithm < 0 || algorithm > 2) return SQLITE_ERROR;
  if (c->mac[algorithm] == NULL) {
    OSSL_PARAM params[2];
    EVP_MAC_CTX *m = EVP_MAC_CTX_new(bv_hmac_impl);
    if (m == NULL) return SQLITE_ERROR;
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, (char *)bv_digest_names[algorithm], 0);
    params[1] = OSSL_PARAM_construct_end();
    if (!EVP_MAC_CTX_set_params(m, params)) {
      EVP_MAC_CTX_free(m);
      return SQLITE_ERROR;
    }
    c->mac[algorithm] = m;
  }
  /* The key is given every time: the context starts over from it. */
  if (!EVP_MAC_init(c->mac[algorithm], hmac_key, (size_t)key_sz, NULL)) return SQLITE_ERROR;
  if (!EVP_MAC_update(c->mac[algorithm], in, (size_t)in_sz)) return SQLITE_ERROR;
  if (in2 != NULL && !EVP_MAC_update(c->mac[algorithm], in2, (size_t)in2_sz)) return SQLITE_ERROR;
  if (!EVP_MAC_final(c->mac[algorithm], out, &outlen, EVP_MAC_CTX_get_mac_size(c->mac[algorithm])))
    return SQLITE_ERROR;
  return SQLITE_OK;
}

static int bv_cipher(void *ctx, int mode, const unsigned char *key, int key_sz, const unsigned char *iv,
                     const unsigned char *in, int in_sz, unsigned char *out) {
  bv_page_crypto *c = (bv_page_crypto *)ctx;
  int len = 0, tail = 0;
  (void)key_sz; /* AES-256 takes its own key length */
  if (c == NULL || (mode != SQLCIPHER_ENCRYPT && mode != SQLCIPHER_DECRYPT)) return SQLITE_ERROR;
  if (c->cipher[mode] == NULL) {
    EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
    if (e == NULL) return SQLITE_ERROR;
    if (!EVP_CipherInit_ex(e, bv_aes_impl, NULL, NULL, NULL, mode)) {
      EVP_CIPHER_CTX_free(e);
      return SQLITE_ERROR;
    }
    c->cipher[mode] = e;
  }
  /* Padding off after every init: a padded final would write past `out`. */
  if (!EVP_CipherInit_ex(c->cipher[mode], NULL, NULL, key, iv, mode) || !EVP_CIPHER_CTX_set_padding(c->cipher[mode], 0))
    return SQLITE_ERROR;
  if (!EVP_CipherUpdate(c->cipher[mode], out, &len, in, in_sz)) return SQLITE_ERROR;
  if (!EVP_CipherFinal_ex(c->cipher[mode], out + len, &tail)) return SQLITE_ERROR;
  return len + tail == in_sz ? SQLITE_OK : SQLITE_ERROR;
}

static void bv_provider_shutdown(void) {
  EVP_MAC_free(bv_hmac_impl);
  EVP_CIPHER_free(bv_aes_impl);
  bv_hmac_impl = NULL;
  bv_aes_impl = NULL;
}

/* SQLITE_EXTRA_INIT: SQLCipher's own start (which registers its OpenSSL
 * provider), then the two calls and the context set-up replaced in it. */
int bv_sqlcipher_extra_init(const char *arg) {
  sqlcipher_provider *p;
  int rc = sqlcipher_extra_init(arg);
  if (rc != SQLITE_OK) return rc;
  sqlite3_mutex_enter(sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_MASTER));
  if (bv_hmac_impl == NULL) bv_hmac_impl = EVP_MAC_fetch(NULL, "HMAC", NULL);
  if (bv_aes_impl == NULL) bv_aes_impl = EVP_CIPHER_fetch(NULL, "AES-256-CBC", NULL);
  p = sqlcipher_get_provider();
  if (p == NULL || bv_hmac_impl == NULL || bv_aes_impl == NULL) {
    rc = SQLITE_ERROR;
  } else {
    p->hmac = bv_hmac;
    p->cipher = bv_cipher;
    p->ctx_init = bv_ctx_init;
    p->ctx_free = bv_ctx_free;
    p->shutdown = bv_provider_shutdown;
  }
  sqlite3_mutex_leave(sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_MASTER));
  return rc;
}
