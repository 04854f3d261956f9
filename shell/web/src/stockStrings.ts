import type { TranslateFunction } from '../shared/localize'

// Stock string id → translation key. The core keeps its English text for any id not sent.
const STOCK: [number, string][] = `1 chat_no_messages; 2 self; 3 draft; 7 voice_message; 9 image; 10 video; 11 audio; 12 file; 23 gif; 30 qrscan_fingerprint_label; 35 contact_verified; 40 chat_archived_chats_title; 60 login_error_cannot_login; 66 location; 67 sticker; 68 device_talk; 69 saved_messages; 70 device_talk_explain; 71 device_talk_welcome_message2; 73 systemmsg_subject_for_new_contact; 74 systemmsg_failed_sending_to; 84 configuration_failed_with_error; 85 devicemsg_bad_time; 86 devicemsg_update_reminder; 90 reply_noun; 91 devicemsg_self_deleted; 97 forwarded; 98 devicemsg_storage_exceeding; 99 n_bytes_message; 100 download_max_available_until; 103 incoming_messages; 104 outgoing_messages; 105 storage_on_domain; 106 one_moment; 107 connectivity_connected; 108 connectivity_connecting; 109 connectivity_updating; 110 sending; 111 last_msg_sent_successfully; 112 error_x; 113 not_supported_by_provider; 114 messages; 115 channel; 116 part_of_total_used; 117 secure_join_started; 118 secure_join_replies; 119 qrshow_join_contact_hint; 120 qrshow_join_group_hint; 121 connectivity_not_connected; 124 group_name_changed_by_you; 125 group_name_changed_by_other; 126 group_image_changed_by_you; 127 group_image_changed_by_other; 128 add_member_by_you; 129 add_member_by_other; 130 remove_member_by_you; 131 remove_member_by_other; 132 group_left_by_you; 133 group_left_by_other; 134 group_image_deleted_by_you; 135 group_image_deleted_by_other; 136 location_enabled_by_you; 137 location_enabled_by_other; 138 ephemeral_timer_disabled_by_you; 139 ephemeral_timer_disabled_by_other; 140 ephemeral_timer_seconds_by_you; 141 ephemeral_timer_seconds_by_other; 144 ephemeral_timer_1_hour_by_you; 145 ephemeral_timer_1_hour_by_other; 146 ephemeral_timer_1_day_by_you; 147 ephemeral_timer_1_day_by_other; 148 ephemeral_timer_1_week_by_you; 149 ephemeral_timer_1_week_by_other; 150 ephemeral_timer_minutes_by_you; 151 ephemeral_timer_minutes_by_other; 152 ephemeral_timer_hours_by_you; 153 ephemeral_timer_hours_by_other; 154 ephemeral_timer_days_by_you; 155 ephemeral_timer_days_by_other; 156 ephemeral_timer_weeks_by_you; 157 ephemeral_timer_weeks_by_other; 158 ephemeral_timer_1_year_by_you; 159 ephemeral_timer_1_year_by_other; 162 multidevice_qr_subtitle; 163 multidevice_transfer_done_devicemsg; 170 chat_protection_enabled_tap_to_learn_more; 172 chat_new_group_hint; 173 member_x_added; 174 invalid_unencrypted_tap_to_learn_more; 176 reaction_by_you; 177 reaction_by_other; 178 member_x_removed; 193 donate_device_msg; 194 outgoing_call; 195 incoming_call; 196 declined_call; 197 canceled_call; 198 missed_call; 200 channel_left_by_you; 202 you_joined_the_channel; 203 secure_join_channel_started; 210 stats_msg_body; 220 proxy_enabled; 221 proxy_enabled_hint; 230 chat_unencrypted_explanation`
  .split('; ')
  .map(pair => {
    const [id, key] = pair.split(' ')
    return [Number(id), key]
  })

// Id 178 is the core's neutral "member removed" notice: it must not read as a removal by
// the user, so it has a key of its own instead of the "by you" text.
export const STOCK_STRING_KEYS: ReadonlyMap<number, string> = new Map(STOCK)

/** The map sent with set_stock_strings; placeholders stay for the core to fill. */
export function stockStrings(tx: TranslateFunction): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [id, key] of STOCK_STRING_KEYS) out[String(id)] = tx(key)
  return out
}
