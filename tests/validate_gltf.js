// Runs the Khronos glTF validator on each file named and prints one JSON array: file, errors, warnings and
// the messages. Usage: node validate_gltf.js VALIDATOR_FOLDER FILE...
const fs = require('fs');
const path = require('path');
const validator = require(path.join(process.argv[2], 'node_modules', 'gltf-validator'));

async function main() {
    const reports = [];
    for (const file of process.argv.slice(3)) {
        const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
            uri: path.basename(file),
            maxIssues: 200,
            externalResourceFunction: (uri) => new Promise((resolve, reject) => {
                fs.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)),
                            (error, data) => error ? reject(error.toString()) : resolve(data));
            }),
        });
        reports.push({file, errors: report.issues.numErrors, warnings: report.issues.numWarnings,
                      messages: report.issues.messages});
    }
    console.log(JSON.stringify(reports));
}

main().catch((error) => {
    console.error(String(error));
    process.exit(1);
});
