# A DXtrade server that echoes the login request (in a 401, a 500, a login refusal, an HTML error
# page, a JSON reply quoting it as a string, and later in an account-switch error): the password
# reaches neither the status line, nor the debug log, nor standard error, in any of the forms it
# can come back in. The debug log holds no raw control character of the server's page, is created
# 0600, and the folder of stderr.log 0700.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/dxtrade.bash"
e2e_init echoed_password

# Quote, backslash, slash, a two-byte character and '&': as sent, JSON-escaped and URL-encoded it
# reads differently, and "wörd" stands in none of the fixed texts.
PASSWORD='p"a\ss/wörd&x'
TOML_PASSWORD='p\"a\\ss/wörd&x'

# No form of the password in FILE: as sent, JSON-escaped (\u escapes too), URL-encoded,
# HTML-escaped.
no_password_in() {
  local file="$1" form
  for form in 'wörd' 'w\u00f6rd' 'w\u00F6rd' 'w%C3%B6rd' 'w%c3%b6rd' 'w&#246;rd' 'w&#xf6;rd'; do
    if grep -qiF -- "$form" "$file"; then fail "$file holds the password ($form)"; fi
  done
}

# Starts the program against the fake at FAKE_URL with the password in a fresh keyring, standard
# error REDIRECT (empty: the program's own terminal, so stderr.log in the state folder), presses c.
start_and_connect() {
  local redirect="$1"
  write_config "$E2E_DIR/config.toml" "$FAKE_URL" \
    "username = \"demo\"
password = \"$TOML_PASSWORD\""
  e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env HOME='$E2E_DIR/home' \
    XDG_STATE_HOME='$E2E_DIR/state' LANG=C.UTF-8 '$TUI' --config '$E2E_DIR/config.toml' $redirect"
  wait_for_text "press c to connect"
  keys c
}

quit_tui() {
  keys q
  wait_for_file "$E2E_DIR/exit.txt"
  [ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
  t kill-server 2>/dev/null
  rm -f "$E2E_DIR/exit.txt"
}

# No raw control character in FILE but the newlines ending its lines (C0, DEL, C1 in UTF-8).
no_controls_in() {
  if LC_ALL=C grep -qP '[\x00-\x09\x0B-\x1F\x7F]|\xC2[\x80-\x9F]' "$1"; then
    fail "$1 holds a raw control character: $(cat -v "$1")"
  fi
}

umask 022
# STATUS or STATUS:FORM (the fake's --echo-as).
for echo in 401 500 200 401:html 500:quoted; do
  echo_status="${echo%%:*}" echo_form=""
  [ "$echo" = "$echo_status" ] || echo_form="${echo#*:}"
  rm -f "$E2E_DIR/port"
  start_fake_dxtrade --password "$PASSWORD" --echo-login "$echo_status" ${echo_form:+--echo-as "$echo_form"}
  start_and_connect "2> '$E2E_DIR/stderr.txt'"
  wait_for_text " Connection failed: " 30
  # The echo did come back, hidden: the status line is shortened before the version text on the
  # right, and its whole text goes to standard error; no piece of the password is on screen.
  e2e_screen > "$E2E_DIR/screen.txt"
  failed_at="Connection failed: HTTP error: HTTP $echo_status from $FAKE_URL/api/auth/login: "
  if [ "$echo_form" = html ]; then
    status="$failed_at<html>"
  elif [ "$echo_form" = quoted ]; then
    status="$failed_at{\"error\":"
  elif [ "$echo_status" = 200 ]; then
    status='Connection failed: login failed: Login failed: {'
  else
    status="$failed_at{\"password\":\""
  fi
  # On screen the URL gives way to the reply (the whole text on standard error keeps it).
  shown=" $status"
  if [ "${status#"$failed_at"}" != "$status" ]; then
    grep -qF " Connection failed: HTTP error: HTTP $echo_status from …" "$E2E_DIR/screen.txt" ||
      fail "status: $(screen_row 39)"
    shown=": ${status#"$failed_at"}"
  fi
  grep -qF -- "$shown" "$E2E_DIR/screen.txt" || fail "status: $(screen_row 39)"
  no_password_in "$E2E_DIR/screen.txt"
  quit_tui
  grep -F "[status] $status" "$E2E_DIR/stderr.txt" | grep -qF '****' ||
    fail "no whole hidden status line: $(cat "$E2E_DIR/stderr.txt")"
  grep -qF '****' "$E2E_DIR/debug.log" || fail "no hidden echo in the debug log"
  # The whole reply is in the debug log: the password hidden inside its two escapings, the page's
  # terminal controls written escaped.
  if [ "$echo_form" = html ]; then
    grep -qF '{&quot;password&quot;:&quot;****&quot;,&quot;username&quot;:&quot;demo&quot;}' \
      "$E2E_DIR/debug.log" || fail "debug log: $(cat -v "$E2E_DIR/debug.log")"
    grep -qF '<!-- \u{1b}]0;owned\u{7}\u{1b}[2J\u{9b}31m --></html>' "$E2E_DIR/debug.log" ||
      fail "debug log: $(cat -v "$E2E_DIR/debug.log")"
  elif [ "$echo_form" = quoted ]; then
    grep -qF '"request":"{\"password\":\"****\",\"username\":\"demo\"}"}' "$E2E_DIR/debug.log" ||
      fail "debug log: $(cat -v "$E2E_DIR/debug.log")"
  fi
  no_controls_in "$E2E_DIR/debug.log"
  no_password_in "$E2E_DIR/debug.log"
  no_password_in "$E2E_DIR/stderr.txt"
  [ "$(grep -c '^connection failed: ' "$E2E_DIR/debug.log")" = 1 ] || fail "failure lines: $(cat "$E2E_DIR/debug.log")"
  [ "$(stat -c %a "$E2E_DIR/debug.log")" = 600 ] || fail "debug log mode $(stat -c %a "$E2E_DIR/debug.log")"
  rm -f "$E2E_DIR/debug.log"
done

# The login succeeds; the account switch of the connect fails with the login body echoed, which
# the "[auth]" line on standard error (here stderr.log, the screen being on the terminal) shows.
rm -f "$E2E_DIR/port"
start_fake_dxtrade --password "$PASSWORD" --echo-switch
start_and_connect ""
wait_for_text "Connected to dxtrade" 30
quit_tui
log="$E2E_DIR/state/kvtrader/stderr.log"
grep -qF '[auth] switch_account got 500 for account DEMO-PAPER-1: {"password":"****"' "$log" ||
  fail "no hidden [auth] line: $(cat "$log")"
no_password_in "$log"
no_password_in "$E2E_DIR/debug.log"
[ "$(stat -c %a "$E2E_DIR/state/kvtrader")" = 700 ] || fail "stderr.log folder mode $(stat -c %a "$E2E_DIR/state/kvtrader")"
echo PASS
