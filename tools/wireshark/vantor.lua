-- Wireshark dissector for the APC protocol of the vantor forecourt controller emulator
-- (TCP ports 5001, 5002 and 5005). It names every frame and its fields exactly as
-- "vantor --decode" does; see README.md for installing it.
--
-- A frame: SOH, four '0', checksum (2 nibble characters), body length (4), STX, the
-- body as nibble characters (0x30 + nibble, high nibble first), ETX. Frames are cut at
-- each ETX and reassembled across TCP segments.

local vantor = Proto("vantor", "vantor APC protocol")

local f_name = ProtoField.string("vantor.name", "Name")
local f_summary = ProtoField.string("vantor.summary", "Summary")
local f_verdict = ProtoField.string("vantor.verdict", "Verdict")
local f_fp = ProtoField.int32("vantor.fp", "Fuelling point (0 = all)")
local f_field = ProtoField.string("vantor.field", "Field")
vantor.fields = { f_name, f_summary, f_verdict, f_fp, f_field }

-- Decimal places of the values on the wire; change them to match the forecourt's
-- configuration (Edit > Preferences > Protocols > VANTOR).
vantor.prefs.dp_price = Pref.uint("Price decimals", 3, "Decimal places of unit prices")
vantor.prefs.dp_volume = Pref.uint("Volume decimals", 2, "Decimal places of volumes")
vantor.prefs.dp_amount = Pref.uint("Amount decimals", 2, "Decimal places of amounts")

local SOH, STX, ETX = 0x01, 0x02, 0x03

-- Request catalogue: code -> name. Replies carry the code + 0x80 and are named after
-- the request, "Request" replaced by "Reply".
local requests = {
  [1] = "Logon", [4] = "AckRequest", [9] = "FixedInfoRequest", [10] = "ApcEchoRequest",
  [11] = "GradeNamesRequest", [12] = "PriceChangeRequest", [13] = "GradePricesRequest",
  [17] = "FpTotalsRequest", [18] = "PumpTotalsRequest", [21] = "FpStatusRequest",
  [22] = "FpTransStatusRequest", [25] = "FuellingDataRequest", [34] = "OpenFpRequest",
  [35] = "CloseFpRequest", [36] = "AuthorizeRequest", [37] = "PrepayRequest",
  [38] = "DeauthorizeRequest", [39] = "EmergencyStopRequest", [40] = "EmergencyStopReleaseRequest",
  [43] = "BlankRecordRequest", [45] = "FpAckRequest", [46] = "ReadTransRequest",
  [48] = "UnlockTransRequest", [49] = "ClearTransRequest",
}

local function reply_name(code)
  local name = requests[code]
  if not name then return nil end
  local stem = name:gsub("Request$", "")
  return stem .. "Reply"
end

local states = {
  [0] = "Unconfigured", [1] = "Closed", [2] = "Idle", [4] = "Calling", [5] = "PreAuthorized",
  [6] = "Starting", [7] = "StartingPaused", [9] = "Fuelling", [10] = "FuellingPaused",
  [12] = "Unavailable", [13] = "UnavailableCalling",
}
local substate_bits = { "lockedByPOS", "isSupervised", "offLine", "eStopped", "hasFreeBuffer",
                        "isInErrorState", "hasActiveGrades", "isPreset" }

-- Transaction data items: id -> length, name, kind.
local trans_items = {
  [41] = { 1, "item41", "const" }, [42] = { 1, "item42", "const" }, [43] = { 1, "item43", "const" },
  [45] = { 1, "item45", "const" }, [46] = { 1, "item46", "const" }, [47] = { 4, "item47", "const" },
  [51] = { 1, "grade", "bcd" }, [52] = { 2, "price", "price" }, [53] = { 3, "volume", "volume" },
  [54] = { 3, "amount", "amount" }, [56] = { 1, "nozzle", "bcd" }, [61] = { 4, "startDate", "date" },
  [62] = { 3, "startTime", "time" }, [63] = { 2, "trans", "bcd" }, [71] = { 1, "item71", "const" },
  [72] = { 1, "item72", "const" }, [73] = { 4, "endDate", "date" }, [74] = { 3, "endTime", "time" },
}

---------------------------------------------------------------------------------------
-- Reading a body (a Lua array of byte values, index 0 = APC byte) and writing fields.

local TooShort = {}

local function plain(b, i)
  local v = b[i]
  if v == nil then error({ TooShort, i }) end
  return v
end

local function bcd(b, i)
  local v = plain(b, i)
  return 10 * math.floor(v / 16) + v % 16
end

local function bcd_number(b, i, count)
  local v = 0
  for k = 0, count - 1 do v = v * 100 + bcd(b, i + k) end
  return v
end

local function scaled(value, decimals)
  if decimals <= 0 then return string.format("%d", value) end
  local power = 10 ^ decimals
  local whole = math.floor(value / power)
  return string.format("%d.%0" .. decimals .. "d", whole, value - whole * power)
end

local function hex2(v) return string.format("0x%02X", v % 256) end

local function hex_bytes(b, from, to)
  local t = {}
  for i = from, to do t[#t + 1] = string.format("%02X", plain(b, i)) end
  return table.concat(t)
end

local function quoted(bytes)
  local t = { '"' }
  for _, c in ipairs(bytes) do
    if c >= 0x20 and c <= 0x7E and c ~= 0x22 and c ~= 0x5C then
      t[#t + 1] = string.char(c)
    else
      t[#t + 1] = string.format("\\x%02X", c)
    end
  end
  t[#t + 1] = '"'
  return table.concat(t)
end

local function new_fields(dp)
  local f = { list = {}, fp = -1, dp = dp }
  function f:add(name, value) self.list[#self.list + 1] = { name, value } end
  function f:add_int(name, value) self:add(name, string.format("%d", value)) end
  function f:add_fp(fp)
    self:add("fp", fp == 0 and "all" or string.format("%d", fp))
    if self.fp < 0 then self.fp = fp end
  end
  function f:add_volume(name, v) self:add(name, scaled(v, self.dp.volume)) end
  function f:add_amount(name, v) self:add(name, scaled(v, self.dp.amount)) end
  return f
end

local function state_text(s)
  return (states[s] or "unknown") .. "(" .. s .. ")"
end

local function substates_text(s)
  local names = {}
  for bit = 0, 7 do
    if math.floor(s / 2 ^ bit) % 2 == 1 then names[#names + 1] = substate_bits[bit + 1] end
  end
  return hex2(s) .. "(" .. table.concat(names, "|") .. ")"
end

---------------------------------------------------------------------------------------
-- Request data.

local function no_data(b, f) end
local function fp_only(b, f) f:add_fp(bcd(b, 3)) end
local function fp_unused(b, f) f:add_fp(bcd(b, 3)); plain(b, 4) end
local function fp_pos(b, f) f:add_fp(bcd(b, 3)); f:add_int("pos", bcd(b, 4)) end

local function logon_text(b, f)
  local n = plain(b, 3)
  local text = {}
  for k = 1, n do text[k] = plain(b, 3 + k) end
  f:add("text", quoted(text))
end

local function blank_record(b, f) plain(b, 3) end

local preset_kinds = { [0] = "none(0)", [1] = "volume(1)", [2] = "amount(2)", [3] = "prepay(3)" }

local function add_preset(f, kind, value)
  f:add("presetKind", preset_kinds[kind] or ("unknown(" .. kind .. ")"))
  if kind == 1 then f:add_volume("presetValue", value)
  elseif kind == 2 or kind == 3 then f:add_amount("presetValue", value)
  else f:add_int("presetValue", value) end
end

local function authorize(b, f)
  fp_pos(b, f)
  local subcode = plain(b, 2)
  if subcode == 1 then
    local kind = bcd(b, 5); add_preset(f, kind, bcd_number(b, 6, 3))
  elseif subcode == 2 then
    local kind = bcd(b, 7); add_preset(f, kind, bcd_number(b, 8, 3))
  end
end

local function prepay(b, f)
  fp_pos(b, f)
  f:add_int("grade", bcd(b, 5))
  f:add_amount("presetValue", bcd_number(b, 6, 3))
end

local function price_change(b, f)
  local n = bcd(b, 5)
  f:add_int("count", n)
  local last = b.size - 1
  local first = last - 3 * n + 1
  if first < 6 then error({ TooShort, b.size }) end
  local t = {}
  for k = 0, n - 1 do
    t[#t + 1] = bcd(b, first + k) .. ":" .. scaled(bcd_number(b, first + n + 2 * k, 2), f.dp.price)
  end
  f:add("prices", table.concat(t, ","))
end

local function read_trans(b, f)
  f:add_fp(bcd(b, 3))
  f:add_int("trans", bcd_number(b, 4, 2))
  f:add_int("pos", bcd(b, 6))
  local t = {}
  for i = 8, b.size - 1 do t[#t + 1] = string.format("%d", bcd(b, i)) end
  f:add("items", table.concat(t, ","))
end

local function unlock_trans(b, f) fp_pos(b, f); f:add_int("trans", bcd_number(b, 5, 2)) end
local function clear_trans(b, f) f:add_fp(bcd(b, 3)); plain(b, 4); f:add_int("trans", bcd_number(b, 5, 2)) end

---------------------------------------------------------------------------------------
-- Reply data.

local function fixed_data(b, f) f:add("data", hex_bytes(b, 3, b.size - 1)) end

local function grade_names(b, f)
  local g = plain(b, 5)
  f:add_int("count", g)
  local t = {}
  for i = 0, g - 1 do
    local at = 6 + 13 * i
    local name = {}
    for k = 1, 12 do name[k] = plain(b, at + k) end
    while #name > 0 and name[#name] == 0x20 do name[#name] = nil end
    t[#t + 1] = plain(b, at) .. ":" .. quoted(name)
  end
  f:add("grades", table.concat(t, ","))
end

local function grade_prices(b, f)
  local g = plain(b, 5)
  f:add_int("count", g)
  local t = {}
  for i = 0, g - 1 do
    local id = plain(b, 7 + i)
    t[#t + 1] = id .. ":" .. scaled(bcd_number(b, 7 + g + 2 * i, 2), f.dp.price)
  end
  f:add("prices", table.concat(t, ","))
end

local function totals(b, f, with_fp_totals)
  f:add_fp(bcd(b, 3))
  if with_fp_totals then
    f:add_volume("volumeTotal", bcd_number(b, 4, 6))
    f:add_amount("amountTotal", bcd_number(b, 10, 6))
  end
  local n = plain(b, 16)
  local t = {}
  for j = 0, n - 1 do
    local at = 17 + 8 * j
    t[#t + 1] = plain(b, at) .. ":grade" .. plain(b, at + 1) .. "=" .. scaled(bcd_number(b, at + 2, 6), f.dp.volume)
  end
  f:add_int("nozzles", n)
  f:add("totals", table.concat(t, ","))
end

local function fp_totals(b, f) totals(b, f, true) end
local function pump_totals(b, f) totals(b, f, false) end

local function fuelling_data(b, f)
  f:add_fp(bcd(b, 3))
  f:add_volume("volume", bcd_number(b, 4, 3))
  f:add_amount("amount", bcd_number(b, 7, 3))
end

local function two(b, i) return string.format("%02d", bcd(b, i)) end

local function item_value(item, b, at, dp)
  local len, kind = item[1], item[3]
  if kind == "bcd" then return string.format("%d", bcd_number(b, at, len))
  elseif kind == "price" then return scaled(bcd_number(b, at, len), dp.price)
  elseif kind == "volume" then return scaled(bcd_number(b, at, len), dp.volume)
  elseif kind == "amount" then return scaled(bcd_number(b, at, len), dp.amount)
  elseif kind == "date" then return two(b, at) .. two(b, at + 1) .. "-" .. two(b, at + 2) .. "-" .. two(b, at + 3)
  elseif kind == "time" then return two(b, at) .. ":" .. two(b, at + 1) .. ":" .. two(b, at + 2)
  end
  return hex_bytes(b, at, at + len - 1)
end

local function read_trans_reply(b, f)
  f:add_fp(bcd(b, 3))
  plain(b, 6)
  local at = 7
  while at < b.size do
    local item = trans_items[bcd(b, at)]
    if not item then
      f:add("rest", hex_bytes(b, at, b.size - 1))
      return
    end
    f:add(item[2], item_value(item, b, at + 1, f.dp))
    at = at + 1 + item[1]
  end
end

local function reject(b, f)
  local code = plain(b, 3)
  f:add("rejected", (requests[code] or "unknown") .. "(" .. hex2(code) .. ")")
  f:add_int("rejectedSubcode", plain(b, 4))
  f:add_int("reason", plain(b, 5))
  plain(b, 6)
end

local function master_reset(b, f) f:add("data", hex_bytes(b, 3, 21)) end

local function config(b, f)
  local n = plain(b, 5)
  local t = {}
  for k = 0, n - 1 do t[#t + 1] = string.format("%d", bcd(b, 6 + k)) end
  f:add_int("fpCount", n)
  f:add("fps", table.concat(t, ","))
end

local function fp_status(b, f)
  f:add_fp(bcd(b, 3))
  f:add("state", state_text(plain(b, 5)))
  f:add("substates", substates_text(plain(b, 6)))
  f:add_int("lock", bcd(b, 7))
  local layout = plain(b, 2)
  if layout == 1 then f:add_int("grade", bcd(b, 8)) end
  if layout == 2 then plain(b, 8) end
end

local function transaction(b, f)
  f:add_fp(bcd(b, 3))
  f:add_int("trans", bcd_number(b, 5, 2))
  f:add_int("lock", bcd(b, 8))
  f:add_volume("volume", bcd_number(b, 10, 3))
  f:add_amount("amount", bcd_number(b, 13, 3))
end

local function trans_status_reply(b, f) transaction(b, f); plain(b, 16) end
local function trans_notice(b, f)
  f:add_fp(bcd(b, 3)); f:add_int("trans", bcd_number(b, 5, 2)); f:add_int("lock", bcd(b, 8))
end
local function clear_notice(b, f) f:add_fp(bcd(b, 3)) end

-- code -> { request data, reply data }; 0x95 and 0x96 are told apart in classify_reply.
local layouts = {
  [1] = { logon_text, no_data }, [4] = { no_data, no_data }, [9] = { no_data, fixed_data },
  [10] = { no_data, no_data }, [11] = { no_data, grade_names }, [12] = { price_change, no_data },
  [13] = { no_data, grade_prices }, [17] = { fp_only, fp_totals }, [18] = { fp_only, pump_totals },
  [21] = { fp_only, nil }, [22] = { fp_only, nil }, [25] = { fp_only, fuelling_data },
  [34] = { fp_unused, fp_only }, [35] = { fp_only, fp_only }, [36] = { authorize, fp_only },
  [37] = { prepay, fp_only }, [38] = { fp_pos, fp_only }, [39] = { fp_pos, fp_only },
  [40] = { fp_pos, fp_only }, [43] = { blank_record, no_data }, [45] = { fp_only, fp_only },
  [46] = { read_trans, read_trans_reply }, [48] = { unlock_trans, fp_only }, [49] = { clear_trans, fp_only },
}

local function classify_reply(b)
  local apc, code = plain(b, 0), plain(b, 1)
  local unsolicited = apc == 0x02
  if code == 0x80 then return "RejectReply", reject end
  if code == 0x86 then return "MasterResetNotice", master_reset end
  if code == 0x87 then return "ConfigMessage", config end
  if code == 0x95 then
    return unsolicited and "FpStatusMessage" or reply_name(21), fp_status
  end
  if code == 0x96 then
    if unsolicited and b.size == 5 then return "TransClearNotice", clear_notice end
    if unsolicited and b.size == 16 and bcd_number(b, 10, 3) == 1 and bcd_number(b, 13, 3) == 1 then
      return "TransStatusNotice", trans_notice
    end
    if unsolicited and b.size == 16 then return "TransactionMessage", transaction end
    return reply_name(22), trans_status_reply
  end
  local layout = layouts[code - 0x80]
  if not layout or not layout[2] then return nil end
  return reply_name(code - 0x80), layout[2]
end

---------------------------------------------------------------------------------------
-- Whole frames.

local function summary_of(d)
  local t = { d.name }
  for _, field in ipairs(d.fields) do
    if field[1] ~= "code" or d.verdict == "UnknownCode" then t[#t + 1] = field[1] .. "=" .. field[2] end
  end
  return table.concat(t, " ")
end

local function verdict(name, fields)
  local d = { verdict = name, name = name, fields = fields, fp = -1 }
  d.summary = summary_of(d)
  return d
end

local function decode_body(b, dp)
  if b.size == 0 then
    local d = { verdict = "Ok", name = "Heartbeat", fields = {}, fp = -1 }
    d.summary = summary_of(d)
    return d
  end
  if b.size < 3 then return verdict("Truncated", { { "bodyLength", tostring(b.size) } }) end
  local f = new_fields(dp)
  local code = b[1]
  f:add_int("apc", b[0])
  f:add("code", hex2(code))
  f:add_int("subcode", b[2])
  local name, reader
  if code >= 0x80 then
    name, reader = classify_reply(b)
  else
    name = requests[code]
    reader = layouts[code] and layouts[code][1]
  end
  if not name or not reader then return verdict("UnknownCode", f.list) end
  local d = { verdict = "Ok", name = name }
  local ok, err = pcall(reader, b, f)
  if not ok then
    if type(err) ~= "table" or err[1] ~= TooShort then error(err, 0) end
    d.verdict, d.name = "Truncated", "Truncated"
    f:add("message", name)
    f:add_int("missingByte", err[2])
  end
  d.fields, d.fp = f.list, f.fp
  d.summary = summary_of(d)
  return d
end

local function is_nibble(c) return c >= 0x30 and c <= 0x3F end
local function nibble_pair(h, l) return (h - 0x30) * 16 + (l - 0x30) end

-- frame: a Lua array of byte values from index 0.
local function frame_fault(fr, n)
  if n == 0 or fr[0] ~= SOH then return "no SOH at the start" end
  for i = 1, math.min(n, 11) - 1 do
    if not is_nibble(fr[i]) then return "header character outside 0x30..0x3F" end
  end
  if n <= 11 then return nil end
  if fr[11] ~= STX then return "no STX after the header" end
  for i = 12, n - 2 do
    if not is_nibble(fr[i]) then return "body character outside 0x30..0x3F" end
  end
  if fr[n - 1] ~= ETX and not is_nibble(fr[n - 1]) then return "body character outside 0x30..0x3F" end
  return nil
end

local function decode_frame(fr, n, dp)
  local fault = frame_fault(fr, n)
  if fault then return verdict("Malformed", { { "reason", fault } }) end
  if n < 13 or fr[n - 1] ~= ETX then return verdict("Truncated", { { "frameLength", tostring(n) } }) end
  local chars = n - 13
  if chars % 2 ~= 0 then return verdict("Malformed", { { "reason", "odd number of body characters" } }) end
  local body = { size = chars / 2 }
  local checksum = 0
  for i = 0, body.size - 1 do
    body[i] = nibble_pair(fr[12 + 2 * i], fr[13 + 2 * i])
    checksum = bit32.bxor(checksum, body[i])
  end
  local checksum_field = nibble_pair(fr[5], fr[6])
  local length_field = nibble_pair(fr[7], fr[8]) * 256 + nibble_pair(fr[9], fr[10])
  local d = decode_body(body, dp)
  local faults
  if length_field ~= body.size then
    d.verdict = "BadLength"
    faults = { { "lengthField", tostring(length_field) }, { "bodyLength", tostring(body.size) } }
  elseif checksum_field ~= checksum then
    d.verdict = "BadChecksum"
    faults = { { "checksumField", hex2(checksum_field) }, { "checksum", hex2(checksum) } }
  else
    return d
  end
  faults[#faults + 1] = { "message", d.name }
  for _, field in ipairs(d.fields) do faults[#faults + 1] = field end
  d.fields, d.name = faults, d.verdict
  d.summary = summary_of(d)
  return d
end

---------------------------------------------------------------------------------------
-- The dissector: cut the stream at each ETX; ask TCP for more until one arrives.

local function dissect_one(tvb, pinfo, tree, offset, len, dp)
  local fr = {}
  for i = 0, len - 1 do fr[i] = tvb(offset + i, 1):uint() end
  local d = decode_frame(fr, len, dp)
  local sub = tree:add(vantor, tvb(offset, len), "vantor " .. d.summary)
  sub:add(f_name, d.name)
  sub:add(f_verdict, d.verdict)
  sub:add(f_summary, d.summary)
  if d.fp >= 0 then sub:add(f_fp, d.fp) end
  for _, field in ipairs(d.fields) do sub:add(f_field, field[1] .. "=" .. field[2]) end
  return d
end

function vantor.dissector(tvb, pinfo, tree)
  local dp = { price = vantor.prefs.dp_price, volume = vantor.prefs.dp_volume, amount = vantor.prefs.dp_amount }
  local total = tvb:len()
  local offset = 0
  local names = {}
  while offset < total do
    local etx
    for i = offset, total - 1 do
      if tvb(i, 1):uint() == ETX then etx = i; break end
    end
    if not etx then
      pinfo.desegment_offset = offset
      pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      break
    end
    local d = dissect_one(tvb, pinfo, tree, offset, etx - offset + 1, dp)
    names[#names + 1] = d.name
    offset = etx + 1
  end
  if #names > 0 then
    pinfo.cols.protocol = "vantor"
    pinfo.cols.info = table.concat(names, ", ")
  end
  -- Everything is taken: whole frames, and the start of one that waits for its end.
  return total
end

local tcp_port = DissectorTable.get("tcp.port")
for _, port in ipairs({ 5001, 5002, 5005 }) do tcp_port:add(port, vantor) end
