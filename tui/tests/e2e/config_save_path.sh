# Where the Configuration popup saves, with the default settings path taken from XDG_CONFIG_HOME
# (APPDATA unset): started with --config FILE, Enter writes FILE and leaves the default settings
# file as it was; started without --config, Enter writes the default settings file.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
e2e_init config_save_path

mkdir -p "$E2E_DIR/home" "$E2E_DIR/xdg/kvtrader"
default="$E2E_DIR/xdg/kvtrader/config.toml"
own="$E2E_DIR/my.toml"
# The trader's default settings: another broker, a live account.
cat > "$default" <<TOML
[broker]
broker_type = "dxtrade"
base_url = "https://live.example"

[account]
id = "LIVE1"
allow_live = true
TOML
cp "$default" "$E2E_DIR/default.before"
cat > "$own" <<TOML
[broker]
broker_type = "ibkr"
base_url = ""
gateway_address = "127.0.0.1:9"

[tui]
refresh_ms = 50
TOML

# Runs the program (ARGS: extra options), replaces the Account field of the popup (TABS Tabs
# away: three with IBKR, four with dxTrade) with ACCOUNT, saves with Enter and quits.
save_account() {
  local tabs="$1" account="$2" args="${3:-}"
  e2e_start "'$KV_SOURCE_DIR/tests/tools/with-keyring' env -u APPDATA HOME='$E2E_DIR/home' \
    XDG_CONFIG_HOME='$E2E_DIR/xdg' XDG_STATE_HOME='$E2E_DIR/state' LANG=C.UTF-8 '$TUI' $args \
    2> '$E2E_DIR/stderr.txt'"
  wait_for_text "press c to connect" 30
  keys Escape
  sleep 0.3
  wait_for_text "┌ Configuration "
  local i
  for ((i = 0; i < tabs; i++)); do keys Tab; done
  for ((i = 0; i < 8; i++)); do keys BSpace; done
  keys "$account"
  wait_for_text "$account▌"
  keys Enter
  wait_for_text "Config saved"
  keys q
  wait_for_file "$E2E_DIR/exit.txt"
  [ "$(cat "$E2E_DIR/exit.txt")" = 0 ] || fail "exit status $(cat "$E2E_DIR/exit.txt")"
  t kill-server 2>/dev/null
  rm -f "$E2E_DIR/exit.txt"
}

# 1. --config FILE: FILE holds the change; the default settings file is untouched.
save_account 3 DU777 "--config '$own'"
grep -qxF 'id = "DU777"' "$own" || fail "account not saved to --config file: $(cat "$own")"
grep -qxF 'gateway_address = "127.0.0.1:9"' "$own" || fail "gateway lost: $(cat "$own")"
cmp -s "$default" "$E2E_DIR/default.before" || fail "default settings overwritten: $(cat "$default")"
[ ! -e "$E2E_DIR/home/.config" ] || fail "a settings folder was made under HOME"

# 2. No --config: the default settings file is read and written; FILE stays as it is now.
cp "$own" "$E2E_DIR/own.after"
save_account 4 LIVE2
grep -qxF 'id = "LIVE2"' "$default" || fail "account not saved to default file: $(cat "$default")"
grep -qxF 'base_url = "https://live.example"' "$default" || fail "URL lost: $(cat "$default")"
cmp -s "$own" "$E2E_DIR/own.after" || fail "the --config file was written without --config"
echo PASS
