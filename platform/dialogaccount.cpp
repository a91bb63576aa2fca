/*
 * Lets the operator enter a customer type, customer code, data key and, for union customers, a
 * school name, check the key against the platform, and store the account only after a check has
 * passed. The constructor fills the form from the settings file. The verify button sends a
 * blocking key-check request, and its outcome sets m_verified and m_schoolID. accept() needs that
 * flag and rechecks the code. It then writes the form values, together with the school id from the
 * last check, through SettingsWriter. m_verified is reset at the start of every check, so a failed
 * recheck closes the gate again.
 */
#include "dialogaccount.h"
#include "ui_dialogaccount.h"

#include "inifile.h"
#include "messagebox.h"
#include "platformreplies.h"
#include "platformrequest.h"
#include "settingswriter.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>

namespace {

// Compared with the combo box text: union shows the school name field, and school leaves
// school_name out of the key-check form.
const QString kUnion = QStringLiteral("union");
const QString kSchool = QStringLiteral("school");

// The customer code names the results data file, so it must be usable as
// part of a file name.
QString customerCodeRefusal()
{
    return QStringLiteral("用户编码只能由字母、数字、“-”和“_”组成");
}

} // namespace

DialogAccount::DialogAccount(QWidget *parent)
    : QDialog(parent), ui(new Ui::DialogAccount)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The field starts hidden. loadSettings runs before the combo signal is connected, so it shows
    // the field itself for a stored union type.
    showSchoolName(false);
    // An account loaded from the settings file still needs a fresh check before OK will close the
    // dialog.
    m_verified = false;
    loadSettings();
    connect(ui->comboBoxCustomerType, &QComboBox::currentTextChanged, this,
            [this](const QString &text) { showSchoolName(text == kUnion); });
    connect(ui->pushButtonVerify, &QPushButton::clicked, this, &DialogAccount::verifyKey);
}

DialogAccount::~DialogAccount()
{
    delete ui;
}

void DialogAccount::showSchoolName(bool shown)
{
    ui->labelSchoolName->setVisible(shown);
    ui->lineEditSchoolName->setVisible(shown);
}

void DialogAccount::loadSettings()
{
    const auto settings = openSettingsFile();
    m_customerType = settingText(*settings, SettingKeys::CustomerType);
    // findText gives -1 for a stored type that is empty or not in the list, and the combo then
    // keeps its current entry.
    const int index = ui->comboBoxCustomerType->findText(m_customerType);
    if (index >= 0)
        ui->comboBoxCustomerType->setCurrentIndex(index);
    if (m_customerType == kUnion)
        showSchoolName(true);
    m_customerCode = settingText(*settings, SettingKeys::CustomerCode);
    m_dataKey = settingText(*settings, SettingKeys::DataKey);
    m_schoolName = settingText(*settings, SettingKeys::SchoolName);
    ui->lineEditCustomerCode->setText(m_customerCode);
    ui->lineEditDataKey->setText(m_dataKey);
    ui->lineEditSchoolName->setText(m_schoolName);
}

bool DialogAccount::saveSettings()
{
    // The members are refreshed from the form, so what gets written is what is on screen at accept
    // time. m_schoolID is the one value that comes from the last check instead.
    m_customerType = ui->comboBoxCustomerType->currentText();
    m_customerCode = ui->lineEditCustomerCode->text();
    m_dataKey = ui->lineEditDataKey->text();
    m_schoolName = ui->lineEditSchoolName->text();

    SettingsWriter settings(settingsFilePath());
    settings.setValue(QLatin1String(SettingKeys::CustomerType.path), m_customerType);
    settings.setValue(QLatin1String(SettingKeys::CustomerCode.path), m_customerCode);
    settings.setValue(QLatin1String(SettingKeys::DataKey.path), m_dataKey);
    settings.setValue(QLatin1String(SettingKeys::SchoolName.path), m_schoolName);
    settings.setValue(QLatin1String(SettingKeys::SchoolID.path), m_schoolID);
    QString reason;
    // On a failed save the operator sees the reason, and the false return keeps the dialog open.
    if (!settings.save(&reason)) {
        MessageBox::warning(this, QStringLiteral("提示"), SettingsWriter::failedMessage(settings.fileName(), reason));
        return false;
    }
    return true;
}

void DialogAccount::verifyKey()
{
    m_verified = false;

    const QString type = ui->comboBoxCustomerType->currentText();
    const QString code = ui->lineEditCustomerCode->text();
    const QString key = ui->lineEditDataKey->text();
    const QString name = ui->lineEditSchoolName->text();
    // The code is refused before any request is built, because it becomes part of the request URL.
    if (!PlatformRequest::isSafeIdentifier(code)) {
        MessageBox::warning(this, QStringLiteral("提示"), customerCodeRefusal());
        return;
    }

    // Each check gets its own manager, parented to the dialog and scheduled for deletion once the
    // reply has been read.
    auto *manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::sslErrors, this, &DialogAccount::handleSslErrors);

    PlatformForm query;
    query.add(QStringLiteral("key"), key);
    PlatformForm form;
    form.add(QStringLiteral("key"), key);
    // Every type except school sends the school name, union among them.
    if (type != kSchool)
        form.add(QStringLiteral("school_name"), name);

    // One check at a time: the wait below lets the button be pressed again.
    ui->pushButtonVerify->setEnabled(false);
    // postAndRead returns only when the reply has been read, so the button is re-enabled only
    // after the answer is in.
    const PlatformReply reply = PlatformRequest::postAndRead(
        manager, PlatformRequest::customerUrl(type, code, QStringLiteral("/client/key-check"), query), form, true);
    ui->pushButtonVerify->setEnabled(true);
    manager->deleteLater();

    // A transport failure leaves m_schoolID as the previous check left it, but m_verified stays
    // false, so accept still refuses.
    if (reply.failed) {
        MessageBox::warning(this, QStringLiteral("提示"), reply.codeFailureText());
        return;
    }
    const PlatformReplies::KeyCheck check = PlatformReplies::readKeyCheck(reply);
    switch (check.outcome) {
    case PlatformReplies::KeyCheck::NotObject:
        // Checked or not, the operator must learn it was not.
        MessageBox::information(this, QStringLiteral("提示"),
                                QStringLiteral("未知错误，验证失败！\n") + reply.unreadableText());
        // "-1" stands in the school id whenever the check did not pass; it is saved only if a
        // later check passes first.
        m_schoolID = QStringLiteral("-1");
        return;
    case PlatformReplies::KeyCheck::Verified:
        MessageBox::information(this, QStringLiteral("提示"), QStringLiteral("验证成功"));
        m_schoolID = check.schoolId;
        m_verified = true;
        return;
    case PlatformReplies::KeyCheck::NotJson:
    case PlatformReplies::KeyCheck::BadSchoolId:
        // A school id that cannot go into requests and file names is no answer.
        MessageBox::information(this, QStringLiteral("提示"), QStringLiteral("未知错误，验证失败！"));
        m_schoolID = QStringLiteral("-1");
        return;
    case PlatformReplies::KeyCheck::Refused:
        MessageBox::information(this, QStringLiteral("提示"), QStringLiteral("验证失败"));
        m_schoolID = QStringLiteral("-1");
        return;
    }
}

void DialogAccount::accept()
{
    // Only a passed key check lets the account be saved and the dialog close.
    if (!m_verified) {
        MessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("验证未通过"));
        return;
    }
    // The code may have been edited after the check.
    if (!PlatformRequest::isSafeIdentifier(ui->lineEditCustomerCode->text())) {
        MessageBox::warning(this, QStringLiteral("提示"), customerCodeRefusal());
        return;
    }
    if (!saveSettings())
        return;
    QDialog::accept();
}

void DialogAccount::handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    Q_UNUSED(reply)
    Q_UNUSED(errors)
    qDebug() << "handleSslErrors";
}
