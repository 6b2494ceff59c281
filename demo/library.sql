-- A small demo library: snippets of every kind the server treats specially.
-- Loaded into a library file whose schema the server has already created.
BEGIN;
INSERT INTO snippets(id, title, category, replacement, scope, enabled, favorite, version, updated_at) VALUES
 ('6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e01', 'Email signature', 'Signatures',
  'Best regards,' || char(10) || 'Ann Example' || char(10) || 'Example Clinic, Front Desk', 'personal', 1, 1, 3, 1733900000),
 ('6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e02', 'Home address', 'Personal',
  '12 Sample Street' || char(10) || 'Springfield 00000', 'personal', 1, 0, 1, 1733900000),
 ('6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e03', 'Meeting follow-up', 'Email',
  'Hi {{list:Salutation}} {{cursor}},' || char(10) || char(10) ||
  'Thanks for meeting on {{date:month d, yyyy}}. Priority: {{list:Priority}}. ' ||
  'I will send the notes by {{pickdate:Due|weekday, month d, yyyy}}.', 'personal', 1, 1, 2, 1733900000),
 ('6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e04', 'Paste with date', 'Work',
  '[{{date:yyyy-mm-dd}}] {{clipboard}}', 'shared', 1, 0, 1, 1733900000),
 ('6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e05', 'Out of office', 'Email',
  'I am out of the office until {{pickdate:Return}} with limited access to email.', 'personal', 1, 0, 1, 1733900000),
 ('6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e06', 'Company disclaimer', 'Work',
  'This message is confidential and intended only for its recipient.', 'enterprise', 1, 0, 1, 1733900000),
 ('6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e07', 'Visit note', 'Clinical',
  'Patient seen today. Follow-up in {{list:Interval}}.', 'personal', 1, 0, 1, 1733900000),
 ('6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e08', 'Old greeting', 'Email',
  'Greetings and salutations!', 'personal', 0, 0, 1, 1733900000);

INSERT INTO bindings(id, snippet_id, kind, value, enabled) VALUES
 ('0a9b8c7d-1e2f-4a3b-8c4d-5e6f7a8b9c01', '6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e01', 'text', ';sig', 1),
 ('0a9b8c7d-1e2f-4a3b-8c4d-5e6f7a8b9c02', '6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e02', 'text', ';addr', 1),
 ('0a9b8c7d-1e2f-4a3b-8c4d-5e6f7a8b9c03', '6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e03', 'text', ';follow', 1),
 ('0a9b8c7d-1e2f-4a3b-8c4d-5e6f7a8b9c04', '6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e03', 'text', ';fu', 0),
 ('0a9b8c7d-1e2f-4a3b-8c4d-5e6f7a8b9c05', '6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e04', 'text', ';paste', 1),
 ('0a9b8c7d-1e2f-4a3b-8c4d-5e6f7a8b9c06', '6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e05', 'text', ';ooo', 1),
 ('0a9b8c7d-1e2f-4a3b-8c4d-5e6f7a8b9c07', '6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e06', 'text', ';disc', 1),
 ('0a9b8c7d-1e2f-4a3b-8c4d-5e6f7a8b9c08', '6f1c2a10-0d5e-4d8a-9a41-1f6b2c3d4e07', 'text', ';visit', 1);

INSERT OR IGNORE INTO categories(name) VALUES ('Clinical');

INSERT INTO choice_lists(name, options, updated_at) VALUES
 ('Priority', '["Low", "Medium", "High"]', 1733900000),
 ('Salutation', '["Mr.", "Ms.", "Dr."]', 1733900000),
 ('Interval', '["1 week", "2 weeks", "1 month"]', 1733900000);
COMMIT;
