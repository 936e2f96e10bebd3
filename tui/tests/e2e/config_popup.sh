# The Configuration popup: Esc opens it with the stored login (masked), an account id typed and
# Enter writes the -c settings file the program was started with (not the default one under
# APPDATA) without the login.
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/tmux.bash"
source "$KV_SOURCE_DIR/tui/tests/e2e/lib/popups.bash"
e2e_init config_popup
start_popup_session

keys Escape
sleep 0.3
wait_for_text "┌ Configuration "
wait_for_text "Username  demo "
# The fake's password is 13 bytes long.
wait_for_text "Password  ************* "
e2e_screen | grep -qF "demo-password" && fail "password shown in clear"

# dxTrade order: Broker, URL, Username, Password, Account.
keys Tab Tab Tab Tab
keys A C C 4 2
wait_for_text "Account   ACC42▌"
# Shift+Tab comes as back-tab: from Account back over the hidden gateway fields to Password.
keys BTab
wait_for_text "Password  *************▌"
keys Tab
wait_for_text "Account   ACC42▌"
keys Enter
wait_for_text "Config saved"
e2e_screen | grep -qF "┌ Configuration " && fail "popup still shown after saving"

saved="$E2E_DIR/config.toml"
grep -qxF 'id = "ACC42"' "$saved" || fail "account id not saved: $(cat "$saved")"
grep -qxF "base_url = \"$DX_URL\"" "$saved" || fail "URL not saved: $(cat "$saved")"
grep -q "password\|demo" "$saved" && fail "login written to the settings file"
[ ! -e "$E2E_DIR/appdata/kvtrader" ] || fail "the default settings file was written"
quit_cleanly
echo PASS
