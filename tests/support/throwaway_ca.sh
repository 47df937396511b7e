# A certificate authority and certificates made for one test run and thrown
# away with its folder. Source this file, then
#   throwaway_ca FOLDER        makes FOLDER/ca.pem (the authority, for
#                              `osslsigncode verify -CAfile`) and FOLDER/password
#                              (a random password, alone on its line)
#   certificate NAME USAGE     makes FOLDER/NAME.p12, a certificate of the
#                              authority with that extended key usage (codeSigning,
#                              serverAuth, ...) and its key, under that password
throwaway_ca() { # folder
    THROWAWAY_CA="$1"
    printf 'throwaway-%s\n' "$RANDOM$RANDOM$RANDOM" >"$THROWAWAY_CA/password"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$THROWAWAY_CA/ca.key" -out "$THROWAWAY_CA/ca.pem" \
        -days 2 -subj '/CN=Throwaway Test Authority' -addext 'basicConstraints=critical,CA:TRUE' \
        -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null
}

certificate() { # name extended-key-usage
    local base="$THROWAWAY_CA/$1"
    openssl req -newkey rsa:2048 -nodes -keyout "$base.key" -out "$base.csr" -subj "/CN=Throwaway $1" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' "$2" >"$base.ext"
    openssl x509 -req -in "$base.csr" -CA "$THROWAWAY_CA/ca.pem" -CAkey "$THROWAWAY_CA/ca.key" -CAcreateserial \
        -days 2 -extfile "$base.ext" -out "$base.pem" 2>/dev/null
    openssl pkcs12 -export -in "$base.pem" -inkey "$base.key" -certfile "$THROWAWAY_CA/ca.pem" \
        -passout "file:$THROWAWAY_CA/password" -out "$base.p12"
}
